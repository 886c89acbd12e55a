#pragma once

// The page bridge as the shell sees it: the scripts for each page, the ipc scheme of each engine
// context and the endpoints of each web view.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "base/schemes.h"
#include "base/task_pool.h"
#include "bridge/access.h"
#include "bridge/invoke_key.h"
#include "bridge/scripts.h"

namespace velmora::bridge {

struct BridgeState;

// A web view's place in the bridge, held by whoever owns the view: released, it disconnects what
// attach connected and drops the requests the view never had answered.
class Attachment {
 public:
  Attachment() = default;
  Attachment(Attachment&& other) noexcept;
  Attachment& operator=(Attachment&& other) noexcept;
  ~Attachment();
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  friend class Bridge;
  Attachment(std::weak_ptr<BridgeState> state, WebKitWebView* view)
      : state_(std::move(state)), view_(view) {}
  void release();

  std::weak_ptr<BridgeState> state_;
  WebKitWebView* view_ = nullptr;
};

class Bridge {
 public:
  // The authority and the task pool must outlive the bridge.
  Bridge(InvokeKey key, AccessAuthority& authority, TaskPool& tasks);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Adds the bridge scripts of one web view to its user content manager in the order they are to
  // run, each for the top frame at document start.
  void add_page_scripts(WebKitUserContentManager* content, const PageSettings& settings) const;

  // Registers the ipc scheme on a context and marks it secure; once per context. Requests that
  // arrive after the bridge is gone are answered as from an unknown web view.
  void register_scheme(WebKitWebContext* context);

  // Connects the post-message endpoint and the side-button handling of one web view. The view's
  // user content manager must be the one the scripts are added to, and no other view's. What the
  // bridge keeps of the view goes away with the attachment, which must not outlive the view.
  [[nodiscard]] Attachment attach(WebKitWebView* view, const PageSettings& settings);

 private:
  std::shared_ptr<BridgeState> state_;
};

}  // namespace velmora::bridge
