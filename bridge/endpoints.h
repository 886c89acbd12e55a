#pragma once

// The two native endpoints of the bridge, the ipc scheme and the "ipc" script message handler, and
// the dispatch they share: parse, invoke-key check, access gate, answer.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "base/gobject_ptr.h"
#include "bridge/access.h"
#include "bridge/channel.h"
#include "bridge/invoke_key.h"

namespace velmora::bridge {

inline constexpr const char* kIpcScheme = "ipc";
inline constexpr const char* kMessageHandlerName = "ipc";

// What the bridge keeps of one attached web view, from attach until the view is destroyed.
struct AttachedView {
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitUserContentManager> content_manager;
  GateWindow window;
  std::string webview_label;
  // Requests with a wrong invoke key: never answered, only released when the view goes away.
  std::vector<GObjectPtr<WebKitURISchemeRequest>> unanswered;
  int side_button_clicks = 1;
  std::vector<gulong> view_handlers;
  gulong message_handler = 0;
  bool registered_message_handler = false;
};

class Endpoints {
 public:
  // The authority must outlive the endpoints.
  Endpoints(InvokeKey key, AccessAuthority& authority)
      : key_(std::move(key)), authority_(authority) {}

  const InvokeKey& key() const { return key_; }

  // Answers a POST of the ipc scheme from an attached view.
  void handle_post(WebKitURISchemeRequest* request, AttachedView& view);

  // Handles one text posted to the "ipc" script message handler of an attached view.
  void handle_script_message(AttachedView& view, const std::string& text);

 private:
  // Writes the one line of a mismatch to standard error.
  bool key_matches(const InvokeRequest& request) const;
  InvokeResponse dispatch(const InvokeRequest& request, const AttachedView& view);

  InvokeKey key_;
  AccessAuthority& authority_;
  SchemeRegistry schemes_;
  ChannelQueue channels_;
};

// Answers one request of the ipc scheme. Without endpoints (the bridge is gone) or without an
// attached view, a POST cannot be dispatched.
void handle_scheme_request(WebKitURISchemeRequest* request, Endpoints* endpoints,
                           AttachedView* view);

}  // namespace velmora::bridge
