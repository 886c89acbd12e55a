#pragma once

// What the shell keeps of each window and engine context.
//
// The shell of this program raises no events to anyone: the application attaches no handler and no
// page can listen (the event group is refused to every page), so a close request or the exit
// after the last window is never kept, and nothing is made on behalf of pages that would need
// releasing at exit.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/gobject_ptr.h"
#include "bridge/bridge.h"
#include "shell/page_recovery.h"

namespace velmora::shell {

class Application;

// One window with the web view it holds (which bears the window's label). Everything of both is
// released here: the web view's part when the page closes the view, the rest with the window.
// Signal handlers of the shell carry the record as their data; it disconnects them itself.
class WindowRecord {
 public:
  WindowRecord(Application& owner, std::string window_label, GObjectPtr<GtkWindow> toplevel)
      : app(owner), label(std::move(window_label)), window(std::move(toplevel)) {}
  ~WindowRecord() {
    release_view();
    g_signal_handlers_disconnect_by_data(window.get(), this);
  }
  WindowRecord(const WindowRecord&) = delete;
  WindowRecord& operator=(const WindowRecord&) = delete;

  void release_view() {
    recovery.reset();
    bridge = {};
    if (view) g_signal_handlers_disconnect_by_data(view.get(), this);
    view.reset();
  }

  Application& app;
  const std::string label;
  GObjectPtr<GtkWindow> window;
  GObjectPtr<WebKitWebView> view;
  std::unique_ptr<PageRecovery> recovery;  // offline notice and crash recovery of the view
  bridge::Attachment bridge;
};

// One web engine context per web data directory, with the schemes registered on it.
struct EngineContextRecord {
  GObjectPtr<WebKitWebContext> context;
  std::set<std::string> registered_schemes;
  // The cookie file still to be handed to the engine with the context's first web view.
  std::optional<std::string> cookie_file;
};

}  // namespace velmora::shell
