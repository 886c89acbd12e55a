#pragma once

// The shell's registries: windows, web views and engine contexts by their keys.
//
// The shell of this program raises no events to anyone: the application attaches no handler and no
// page can listen (the event group is refused to every page), so a close request or the exit
// after the last window is never kept, and nothing is made on behalf of pages that would need
// releasing at exit.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/gobject_ptr.h"

namespace velmora::shell {

struct WebviewRecord {
  std::string label;
  std::string window_label;
  GObjectPtr<WebKitWebView> view;
};

struct WindowRecord {
  std::string label;
  uint64_t native_id = 0;
  GObjectPtr<GtkWindow> window;
  std::vector<std::string> webviews;
};

// One web engine context per web data directory, with the schemes registered on it.
struct EngineContextRecord {
  GObjectPtr<WebKitWebContext> context;
  std::set<std::string> registered_schemes;
  // The cookie file still to be handed to the engine with the context's first web view.
  std::optional<std::string> cookie_file;
};

}  // namespace velmora::shell
