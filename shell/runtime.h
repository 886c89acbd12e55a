#pragma once

// The shell's run-time records: registries, resource tables, reply channels and run events.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/gobject_ptr.h"

namespace velmora::shell {

// Native objects created on behalf of pages. Pages can create none in this program, but the tables
// exist so that clean-up has one place to release them.
class ResourceTable {
 public:
  void clear() { items_.clear(); }
  bool empty() const { return items_.empty(); }

 private:
  std::map<uint32_t, std::shared_ptr<void>> items_;
};

// A one-shot answer to a close or exit request: a handler may ask to keep the window or the
// process; the shell looks exactly once, at once.
class ReplyChannel {
 public:
  void prevent() { prevented_ = true; }
  bool poll() const { return prevented_; }

 private:
  bool prevented_ = false;
};

struct WebviewRecord {
  std::string label;
  std::string window_label;
  GObjectPtr<WebKitWebView> view;
  ResourceTable resources;
};

struct WindowRecord {
  std::string label;
  uint64_t native_id = 0;
  GObjectPtr<GtkWindow> window;
  std::vector<std::string> webviews;
  ResourceTable resources;
};

// One web engine context per web data directory, with what has been registered on it.
struct EngineContextRecord {
  GObjectPtr<WebKitWebContext> context;
  std::set<std::string> webview_labels;
  std::set<std::string> registered_schemes;
  // The cookie file still to be handed to the engine with the context's first web view.
  std::optional<std::string> cookie_file;
};

// What the shell tells the application while it runs.
struct RunEvent {
  struct Ready {};
  struct WindowCreated {
    std::string label;
  };
  struct WebviewCreated {
    std::string label;
  };
  struct CloseRequested {
    std::string label;
    ReplyChannel* reply;
  };
  struct WindowDestroyed {
    std::string label;
  };
  struct FileDrop {
    enum class Kind { kEnter, kOver, kDrop, kLeave } kind;
    std::string webview;
    std::vector<std::string> paths;  // for enter and drop
    double x = 0, y = 0;             // for over and drop
  };
  struct PageLoad {
    enum class Stage { kStarted, kFinished } stage;
    std::string webview;
    std::string url;
  };
  struct ExitRequested {
    std::optional<int> status;
    ReplyChannel* reply;
  };
  struct Exit {};

  std::variant<Ready, WindowCreated, WebviewCreated, CloseRequested, WindowDestroyed, FileDrop,
               PageLoad, ExitRequested, Exit>
      event;
};

// The application's handler of run events; this program attaches none.
using RunHandler = std::function<void(RunEvent&)>;

}  // namespace velmora::shell
