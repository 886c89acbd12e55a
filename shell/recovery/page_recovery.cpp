#include "shell/recovery/page_recovery.h"

#include <chrono>
#include <string>

#include "base/gobject_ptr.h"
#include "base/task_pool.h"
#include "shell/catalogue.h"
#include "shell/recovery/notice.h"
#include "shell/recovery/recovery_policy.h"

namespace velmora::shell {

namespace {

// The notices' control posts this to the handler of that name (assets/notice.html).
constexpr const char* kNoticeHandler = "notice";
constexpr const char* kNoticeMessageSignal = "script-message-received::notice";
constexpr const char* kTryAgainMessage = "try-again";

RetrySchedule retry_schedule() {
#ifdef VELMORA_TEST_HOOKS
  // Attempts far apart (after failed loads and crashes alike), so that a test can tell the
  // member's "Try again" from the back-off.
  if (const char* ms = g_getenv("VELMORA_TEST_RETRY_DELAY_MS")) {
    std::chrono::milliseconds delay(g_ascii_strtoull(ms, nullptr, 10));
    return RetrySchedule(delay, delay);
  }
#endif
  return {};
}

}  // namespace

class PageRecovery::State : public std::enable_shared_from_this<State> {
 public:
  explicit State(WebKitWebView* view)
      : view_(view),
        content_(share_gobject(webkit_web_view_get_user_content_manager(view))),
        policy_(retry_schedule()) {
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
    handler_registered_ =
        webkit_user_content_manager_register_script_message_handler(content_.get(), kNoticeHandler);
    g_signal_connect(content_.get(), kNoticeMessageSignal, G_CALLBACK(on_notice_message), this);
  }
  ~State() {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    if (handler_registered_) {
      webkit_user_content_manager_unregister_script_message_handler(content_.get(), kNoticeHandler);
    }
    g_clear_handle_id(&timer_, g_source_remove);
    if (monitor_handler_ != 0) {
      g_signal_handler_disconnect(g_network_monitor_get_default(), monitor_handler_);
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

 private:
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                 gpointer self) {
    auto failure = classify_load_failure(g_quark_to_string(error->domain), error->code);
    return static_cast<State*>(self)->run(
        static_cast<State*>(self)->policy_.load_failed(failure, uri != nullptr ? uri : ""));
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      const char* uri = webkit_web_view_get_uri(view);
      self->run(self->policy_.load_started(uri != nullptr ? uri : ""));
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      self->run(self->policy_.load_committed(std::chrono::steady_clock::now()));
    }
  }

  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    auto* self = static_cast<State*>(data);
    ProcessEnd end = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API       ? ProcessEnd::kByOwner
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? ProcessEnd::kMemoryLimit
                                                                          : ProcessEnd::kCrashed;
    const char* uri = webkit_web_view_get_uri(view);
    bool has_page = webkit_back_forward_list_get_current_item(
                        webkit_web_view_get_back_forward_list(view)) != nullptr;
    auto actions = self->policy_.process_ended(end, uri != nullptr ? uri : "", has_page,
                                               std::chrono::steady_clock::now());
    if (actions.empty()) return;
    // Loading from inside the signal is ignored by the engine; it is done once the emission ends,
    // unless the view's owner has let go of it by then.
    post_to_main([weak = self->weak_from_this(), actions = std::move(actions)] {
      if (auto state = weak.lock()) state->run(actions);
    });
  }

  static gboolean on_timer(gpointer data) {
    auto* self = static_cast<State*>(data);
    self->timer_ = 0;
    self->run(self->policy_.timer_fired(webkit_web_view_is_loading(self->view_)));
    return G_SOURCE_REMOVE;
  }

  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (available) self->run(self->policy_.network_back(webkit_web_view_is_loading(self->view_)));
  }

  static void on_notice_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    auto* self = static_cast<State*>(data);
    GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
    if (text && std::string_view(text.get()) == kTryAgainMessage) {
      self->run(self->policy_.try_again());
    }
  }

  // True when there was something to do (a failed load is then the program's to show).
  gboolean run(const RecoveryActions& actions) {
    for (const auto& action : actions) {
      switch (action.kind) {
        case RecoveryAction::Kind::kShowNotice:
          show_notice(action.notice, action.uri);
          break;
        case RecoveryAction::Kind::kLoad:
          webkit_web_view_load_uri(view_, action.uri.c_str());
          break;
        case RecoveryAction::Kind::kReload:
          webkit_web_view_reload(view_);
          break;
        case RecoveryAction::Kind::kArmTimer:
          g_clear_handle_id(&timer_, g_source_remove);
          timer_ = g_timeout_add(guint(action.delay.count()), on_timer, this);
          break;
        case RecoveryAction::Kind::kCancelTimer:
          g_clear_handle_id(&timer_, g_source_remove);
          break;
      }
    }
    return actions.empty() ? FALSE : TRUE;
  }

  // Shown for `uri`, which stays the view's URI: history, reload and back behave as after any
  // failed load, and nothing of the engine's error page ever flashes.
  void show_notice(NoticeKind kind, const std::string& uri) {
    // In the member's language: the catalogue of the languages the engine is given.
    const Catalogue& catalogue = user_catalogue();
    std::string document =
        notice_document(kind, uri, catalogue.language(),
                        [&catalogue](std::string_view text) { return catalogue.lookup(text); });
    webkit_web_view_load_alternate_html(view_, document.c_str(), uri.c_str(), nullptr);
    // A page that failed to load waits with the first network change of the run too; the
    // monitor is not needed before that.
    if (monitor_handler_ == 0 &&
        (kind == NoticeKind::kOffline || kind == NoticeKind::kCertificate)) {
      monitor_handler_ = g_signal_connect(g_network_monitor_get_default(), "network-changed",
                                          G_CALLBACK(on_network_changed), this);
    }
  }

  WebKitWebView* view_;  // outlives this object
  GObjectPtr<WebKitUserContentManager> content_;
  bool handler_registered_ = false;
  RecoveryPolicy policy_;
  guint timer_ = 0;
  gulong monitor_handler_ = 0;
};

PageRecovery::PageRecovery(WebKitWebView* view) : state_(std::make_shared<State>(view)) {}

PageRecovery::~PageRecovery() = default;

}  // namespace velmora::shell
