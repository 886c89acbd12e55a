#include "shell/recovery/page_recovery.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "base/gobject_ptr.h"
#include "base/task_pool.h"
#include "base/text.h"
#include "shell/catalogue.h"
#include "shell/js_sources.h"
#include "shell/recovery/notice.h"

namespace velmora::shell {

namespace {

// The notices' control posts this to the handler of that name, which only the program's own
// script world has; no page's world, top or frame, sees it.
constexpr const char* kNoticeWorld = "velmora-notice";
constexpr const char* kNoticeHandler = "notice";
constexpr const char* kNoticeMessageSignal = "script-message-received::notice";
constexpr const char* kTryAgainMessage = "try-again";

bool repeatable_method(const char* method) {
  return method == nullptr || g_ascii_strcasecmp(method, "GET") == 0 ||
         g_ascii_strcasecmp(method, "HEAD") == 0;
}

}  // namespace

RecoverySchedule run_recovery_schedule() {
  RecoverySchedule schedule;
#ifdef VELMORA_TEST_HOOKS
  // Attempts far apart (after failed loads and crashes alike), so that a test can tell the
  // member's "Try again" from the back-off; and a short stall bound, so that a test need not wait
  // for the real one.
  if (const char* ms = g_getenv("VELMORA_TEST_RETRY_DELAY_MS")) {
    std::chrono::milliseconds delay(g_ascii_strtoull(ms, nullptr, 10));
    schedule.retries = RetrySchedule(delay, delay);
  }
  if (const char* ms = g_getenv("VELMORA_TEST_STALL_MS")) {
    schedule.stall_bound = std::chrono::milliseconds(g_ascii_strtoull(ms, nullptr, 10));
  }
#endif
  return schedule;
}

class PageRecovery::State : public std::enable_shared_from_this<State> {
 public:
  State(WebKitWebView* view, std::string home, RecoverySchedule schedule, Catalogue catalogue)
      : view_(view),
        content_(share_gobject(webkit_web_view_get_user_content_manager(view))),
        home_(home),
        policy_(std::move(home), schedule),
        catalogue_(std::move(catalogue)) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "notify::estimated-load-progress", G_CALLBACK(on_progress), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
    g_signal_connect(content_.get(), kNoticeMessageSignal, G_CALLBACK(on_notice_message), this);
  }
  ~State() {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    unwire();
    g_clear_handle_id(&timer_, g_source_remove);
    g_clear_handle_id(&stall_, g_source_remove);
    if (monitor_handler_ != 0) {
      g_signal_handler_disconnect(g_network_monitor_get_default(), monitor_handler_);
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void reload() { run(policy_.reload()); }
  void go(bool back) { run(policy_.go(back, back || webkit_web_view_can_go_forward(view_))); }

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (webkit_navigation_action_get_navigation_type(action) ==
        WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED) {
      // Never a form sent again without the member's knowing, whatever asked for it: the engine's
      // context menu reloads without the program's keys.
      webkit_policy_decision_ignore(decision);
      auto* state = static_cast<State*>(self);
      state->run_after_emission(state->policy_.form_resubmitted(uri != nullptr ? uri : ""));
      return TRUE;
    }
    static_cast<State*>(self)->run(static_cast<State*>(self)->policy_.navigation_decided(
        uri != nullptr ? uri : "", repeatable_method(webkit_uri_request_get_http_method(request))));
    return FALSE;  // the decision itself is the engine's and the shell's
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                 gpointer self) {
    auto failure = classify_load_failure(g_quark_to_string(error->domain), error->code);
    return static_cast<State*>(self)->run(
        static_cast<State*>(self)->policy_.load_failed(failure, uri != nullptr ? uri : ""));
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<State*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    std::string_view address = uri != nullptr ? uri : "";
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        self->run(self->policy_.load_started(address));
        break;
      case WEBKIT_LOAD_REDIRECTED:
        self->run(self->policy_.load_redirected(address));
        break;
      case WEBKIT_LOAD_COMMITTED:
        self->run(self->policy_.load_committed(address, std::chrono::steady_clock::now()));
        break;
      case WEBKIT_LOAD_FINISHED:
        self->run(self->policy_.load_finished());
        break;
    }
  }

  static void on_progress(WebKitWebView*, GParamSpec*, gpointer self) {
    static_cast<State*>(self)->run(static_cast<State*>(self)->policy_.load_progressed());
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
    if (!actions.empty()) self->run_after_emission(std::move(actions));
  }

  // Loading from inside a signal of the view is ignored by the engine; it is done once the
  // emission ends, unless the view's owner has let go of the recovery by then.
  void run_after_emission(RecoveryActions actions) {
    post_to_main([weak = weak_from_this(), actions = std::move(actions)] {
      if (auto state = weak.lock()) state->run(actions);
    });
  }

  static gboolean on_timer(gpointer data) {
    auto* self = static_cast<State*>(data);
    self->timer_ = 0;
    self->run(self->policy_.timer_fired(webkit_web_view_is_loading(self->view_)));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_stall(gpointer data) {
    auto* self = static_cast<State*>(data);
    self->stall_ = 0;
    self->run(self->policy_.stall_fired(webkit_web_view_is_loading(self->view_)));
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
      self->run(self->policy_.try_again(webkit_web_view_is_loading(self->view_)));
    }
  }

  // True when there was something to do (a failed load is then the program's to show).
  gboolean run(const RecoveryActions& actions) {
    using Kind = RecoveryAction::Kind;
    for (const auto& action : actions) {
      switch (action.kind) {
        case Kind::kShowNotice:
          show_notice(action.notice, action.way, action.uri);
          break;
        case Kind::kWireNotice:
          wire();
          break;
        case Kind::kUnwireNotice:
          unwire();
          break;
        case Kind::kLoad:
          webkit_web_view_load_uri(view_, action.uri.c_str());
          break;
        case Kind::kReload:
          webkit_web_view_reload(view_);
          break;
        case Kind::kGoBack:
          go_back(action.uri);
          break;
        case Kind::kGoForward:
          webkit_web_view_go_forward(view_);
          break;
        case Kind::kArmTimer:
          g_clear_handle_id(&timer_, g_source_remove);
          timer_ = g_timeout_add(guint(action.delay.count()), on_timer, this);
          break;
        case Kind::kCancelTimer:
          g_clear_handle_id(&timer_, g_source_remove);
          break;
        case Kind::kArmStall:
          g_clear_handle_id(&stall_, g_source_remove);
          stall_ = g_timeout_add(guint(action.delay.count()), on_stall, this);
          break;
        case Kind::kCancelStall:
          g_clear_handle_id(&stall_, g_source_remove);
          break;
      }
    }
    return actions.empty() ? FALSE : TRUE;
  }

  // Back one entry, or to the nearest entry before that is not at `past` (a notice shown over a
  // page that was there, as after a crash, is an entry of its own at the same address); the home
  // page when there is none. A page that sends a form to its own address is an entry at that
  // address too: only a crashed page is passed by so.
  void go_back(const std::string& past) {
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view_);
    for (int n = -1;; --n) {
      WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, n);
      if (item == nullptr) break;
      if (past.empty() ||
          g_strcmp0(webkit_back_forward_list_item_get_uri(item), past.c_str()) != 0) {
        webkit_web_view_go_to_back_forward_list_item(view_, item);
        return;
      }
    }
    webkit_web_view_load_uri(view_, home_.c_str());
  }

  void wire() {
    if (!wired_) {
      wired_ = webkit_user_content_manager_register_script_message_handler_in_world(
          content_.get(), kNoticeHandler, kNoticeWorld);
    }
    const std::string_view script = text_of(js::wire_notice);
    webkit_web_view_evaluate_javascript(view_, script.data(), gssize(script.size()), kNoticeWorld,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void unwire() {
    if (!wired_) return;
    webkit_user_content_manager_unregister_script_message_handler_in_world(
        content_.get(), kNoticeHandler, kNoticeWorld);
    wired_ = false;
  }

  // Shown for `uri`, which stays the view's URI: history, reload and back behave as after any
  // failed load, and nothing of the engine's error page ever flashes.
  void show_notice(NoticeKind kind, NoticeWay way, const std::string& uri) {
    // In the member's language: the catalogue of the languages the engine is given.
    std::string document =
        notice_document(kind, way, uri, catalogue_.language(),
                        [this](std::string_view text) { return catalogue_.lookup(text); });
    webkit_web_view_load_alternate_html(view_, document.c_str(), uri.c_str(), nullptr);
    // A page that failed to load waits with the first network change of the run too; the
    // monitor is not needed before that.
    if (monitor_handler_ == 0 && way == NoticeWay::kByItself &&
        (kind == NoticeKind::kOffline || kind == NoticeKind::kCertificate ||
         kind == NoticeKind::kNotAnswering)) {
      monitor_handler_ = g_signal_connect(g_network_monitor_get_default(), "network-changed",
                                          G_CALLBACK(on_network_changed), this);
    }
  }

  WebKitWebView* view_;  // outlives this object
  GObjectPtr<WebKitUserContentManager> content_;
  std::string home_;
  bool wired_ = false;  // the notice's handler is registered in the program's world
  RecoveryPolicy policy_;
  const Catalogue catalogue_;  // the notices' texts
  guint timer_ = 0;
  guint stall_ = 0;
  gulong monitor_handler_ = 0;
};

PageRecovery::PageRecovery(WebKitWebView* view, std::string home, RecoverySchedule schedule,
                           Catalogue catalogue)
    : state_(std::make_shared<State>(view, std::move(home), schedule, std::move(catalogue))) {}

PageRecovery::~PageRecovery() = default;

void PageRecovery::reload() { state_->reload(); }

void PageRecovery::go(bool back) { state_->go(back); }

}  // namespace velmora::shell
