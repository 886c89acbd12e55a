#pragma once

// The page bridge as the shell sees it: the scripts for each page, the ipc scheme of each engine
// context and the endpoints of each web view.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "base/task_pool.h"
#include "bridge/access.h"
#include "bridge/invoke_key.h"
#include "bridge/scripts.h"

namespace velmora::bridge {

// The custom scheme invoke messages travel over.
inline constexpr const char* kIpcScheme = "ipc";

struct BridgeState;

class Bridge {
 public:
  // The authority and the task pool must outlive the bridge.
  Bridge(InvokeKey key, AccessAuthority& authority, TaskPool& tasks);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The bridge scripts of one web view, in the order they are to run.
  std::vector<std::string> page_scripts(const PageSettings& settings) const;

  // Registers the ipc scheme on a context and marks it secure; once per context. Requests that
  // arrive after the bridge is gone are answered as from an unknown web view.
  void register_scheme(WebKitWebContext* context);

  // Connects the post-message endpoint and the side-button handling of one web view. The view's
  // user content manager must be the one the scripts are added to, and no other view's. What the
  // bridge keeps of the view goes away when the view is destroyed.
  void attach(WebKitWebView* view, const PageSettings& settings);

 private:
  std::shared_ptr<BridgeState> state_;
};

}  // namespace velmora::bridge
