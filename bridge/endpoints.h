#pragma once

// The two native endpoints of the bridge, the ipc scheme and the "ipc" script message handler, and
// the dispatch they share: parse, invoke-key check, access gate, answer.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/gobject_ptr.h"
#include "base/task_pool.h"
#include "bridge/access.h"
#include "bridge/bounded.h"
#include "bridge/channel.h"
#include "bridge/invoke_key.h"
#include "bridge/request.h"

namespace velmora::bridge {

inline constexpr const char* kMessageHandlerName = "ipc";

// Requests with a wrong invoke key kept per web view; older ones are ended as failed fetches.
inline constexpr std::size_t kUnansweredPerView = 16;
// The largest request body read; a larger one is refused before it is read.
// Runs a script in the page without waiting for its result.
void run_page_script(WebKitWebView* view, std::string_view script);

inline constexpr std::size_t kMaxBodyBytes = std::size_t(64) << 20;
// Bodies up to this size are parsed on the main loop at once; larger ones on the task pool, so no
// page can hold the window still with a large message.
inline constexpr std::size_t kInlineParseBytes = std::size_t(64) << 10;

// A posted message not answered yet: its answer waits for its parse, or for the answers of the
// messages the page posted before it.
struct PendingMessage {
  std::optional<Result<InvokeRequest>> parsed;
};

// What the bridge keeps of one attached web view, from attach until its attachment is released.
struct AttachedView {
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitUserContentManager> content_manager;
  std::string window_label;
  std::string webview_label;
  // Requests with a wrong invoke key: never answered; released when the view commits a new
  // document, the oldest ended early when there are too many.
  BoundedHold<GObjectPtr<WebKitURISchemeRequest>> unanswered{kUnansweredPerView};
  // Posted messages answered in the order the page posted them, though a large one is parsed on
  // the task pool: a later message never overtakes an earlier one.
  std::deque<std::shared_ptr<PendingMessage>> pending_messages;
  int side_button_clicks = 1;
  std::vector<gulong> view_handlers;
  gulong message_handler = 0;
  bool registered_message_handler = false;
};

class Endpoints {
 public:
  // The authority and the task pool must outlive the endpoints, and the endpoints every attached
  // view.
  Endpoints(InvokeKey key, AccessAuthority& authority, TaskPool& tasks)
      : key_(std::move(key)), authority_(authority), tasks_(tasks) {}
  ~Endpoints();
  Endpoints(const Endpoints&) = delete;
  Endpoints& operator=(const Endpoints&) = delete;

  const InvokeKey& key() const { return key_; }

  // Answers a POST of the ipc scheme from an attached view.
  void handle_post(WebKitURISchemeRequest* request, const std::shared_ptr<AttachedView>& view);

  // Handles one text posted to the "ipc" script message handler of an attached view.
  void handle_script_message(const std::shared_ptr<AttachedView>& view, std::string text);

  // The view committed a new document: the requests its old one sent go with it.
  static void release_unanswered(AttachedView& view);

 private:
  struct SchemeJob;
  struct MessageJob;

  // True when the request carries this run's invoke key; a mismatch gets its line on standard
  // error, or is counted for the next summary line (whose timer this arms).
  bool admit_key(const InvokeRequest& request);
  static gboolean write_mismatch_summary(gpointer self);
  void hold_unanswered(AttachedView& view, WebKitURISchemeRequest* request);
  static void read_body(std::shared_ptr<SchemeJob> job);
  static void on_body_chunk(GObject* stream, GAsyncResult* result, gpointer data);
  void parse_body(std::shared_ptr<SchemeJob> job);
  static void answer_scheme_job(const std::shared_ptr<SchemeJob>& job);
  void answer_ready_messages(AttachedView& view);
  void answer_message(AttachedView& view, const Result<InvokeRequest>& parsed);
  InvokeResponse dispatch(const InvokeRequest& request, const AttachedView& view);

  InvokeKey key_;
  AccessAuthority& authority_;
  TaskPool& tasks_;
  SchemeRegistry schemes_;
  MismatchNotices notices_;
  guint summary_timer_ = 0;
};

// Answers one request of the ipc scheme. Without endpoints (the bridge is gone) or without an
// attached view, a POST cannot be dispatched.
void handle_scheme_request(WebKitURISchemeRequest* request, Endpoints* endpoints,
                           const std::shared_ptr<AttachedView>& view);

}  // namespace velmora::bridge
