#pragma once

// The page bridge as the shell sees it: the scripts for each page, the ipc scheme of each engine
// context and the endpoints of each web view.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/access.h"
#include "bridge/invoke_key.h"

namespace velmora::bridge {

struct PageSettings {
  std::string window_label;
  std::string webview_label;
  bool freeze_prototype = false;
  bool zoom_hotkeys = false;
};

class Bridge {
 public:
  // The authority must outlive the bridge.
  Bridge(InvokeKey key, AccessAuthority& authority);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The bridge scripts of one web view, in the order they are to run.
  std::vector<std::string> page_scripts(const PageSettings& settings) const;

  // Registers the ipc scheme on a context and marks it secure; once per context.
  void register_scheme(WebKitWebContext* context);

  // Connects the post-message endpoint and the side-button handling of one web view. The view's
  // user content manager must be the one the scripts are added to.
  void attach(WebKitWebView* view, const PageSettings& settings);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::bridge
