#include "shell/page_recovery.h"

#include <chrono>
#include <optional>
#include <string>

#include "base/gobject_ptr.h"
#include "base/task_pool.h"
#include "base/text.h"
#include "shell/notice.h"
#include "shell/offline.h"

namespace velmora::shell {

namespace {

constexpr const char* kCrashText =
    "This page stopped unexpectedly. Velmora brings it back by itself in a moment.";
constexpr const char* kMemoryText =
    "This page used too much memory and was stopped. Velmora brings it back by itself in a "
    "moment.";

}  // namespace

class PageRecovery::State : public std::enable_shared_from_this<State> {
 public:
  State(WebKitWebView* view, origin::AssetTable assets) : view_(view), assets_(std::move(assets)) {
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
  }
  ~State() {
    g_signal_handlers_disconnect_by_data(view_, this);
    stop_offline();
    stop_crash_wait();
    if (monitor_handler_ != 0) {
      g_signal_handler_disconnect(g_network_monitor_get_default(), monitor_handler_);
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

 private:
  // --- loads ---------------------------------------------------------------------------------

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                 gpointer self) {
    if (classify_load_failure(g_quark_to_string(error->domain), error->code) !=
        LoadFailure::kNetwork) {
      return FALSE;
    }
    return static_cast<State*>(self)->show_offline(uri);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      if (self->notice_loading_) return;  // the notice itself
      // A load the user started (a link, the history, a reload) ends the wait for a crashed page.
      self->stop_crash_wait();
      // The user went elsewhere: that page has its own fate.
      const char* uri = webkit_web_view_get_uri(view);
      if (self->failed_uri_ && (uri == nullptr || *self->failed_uri_ != uri)) self->stop_offline();
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      if (self->notice_loading_) {
        self->notice_loading_ = false;
        return;
      }
      // A real document arrived: the page is back, and so is the network.
      self->crash_.returned(std::chrono::steady_clock::now());
      if (self->failed_uri_) {
        self->stop_offline();
        self->schedule_.reset();
      }
    }
  }

  // Shown for `uri`, which stays the view's URI: history, reload and back behave as after any
  // failed load, and nothing of the engine's error page ever flashes.
  bool show_notice(const std::optional<std::string>& text, const std::string& uri) {
    std::optional<std::string> page = assets_.read("/index.html");
    if (!page) return false;  // no notice to show: the engine's page is better than nothing
    std::string document =
        text ? notice_document(utf8_lossy(*page), *text) : notice_document(utf8_lossy(*page));
    notice_loading_ = true;
    webkit_web_view_load_alternate_html(view_, document.c_str(), uri.c_str(), nullptr);
    return true;
  }

  // --- the offline notice ----------------------------------------------------------------------

  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
    if (available) static_cast<State*>(self)->retry_offline();
  }

  static gboolean on_offline_timer(gpointer data) {
    auto* self = static_cast<State*>(data);
    self->offline_timer_ = 0;
    self->retry_offline();
    return G_SOURCE_REMOVE;
  }

  gboolean show_offline(const char* uri) {
    if (!show_notice(std::nullopt, uri)) return FALSE;
    failed_uri_ = uri;
    // Waits with the first network change of the run; the monitor is not needed before that.
    if (monitor_handler_ == 0) {
      monitor_handler_ = g_signal_connect(g_network_monitor_get_default(), "network-changed",
                                          G_CALLBACK(on_network_changed), this);
    }
    schedule_offline_retry();
    return TRUE;
  }

  void schedule_offline_retry() {
    if (offline_timer_ != 0) g_source_remove(offline_timer_);
    offline_timer_ = g_timeout_add(guint(schedule_.next().count()), on_offline_timer, this);
  }

  void retry_offline() {
    if (!failed_uri_) return;
    if (webkit_web_view_is_loading(view_)) {
      // An attempt (or the notice) is under way; its outcome decides, the timer stays a fallback.
      if (offline_timer_ == 0) schedule_offline_retry();
      return;
    }
    if (offline_timer_ != 0) g_source_remove(offline_timer_);
    offline_timer_ = 0;
    webkit_web_view_load_uri(view_, failed_uri_->c_str());
  }

  void stop_offline() {
    failed_uri_.reset();
    notice_loading_ = false;
    if (offline_timer_ != 0) g_source_remove(offline_timer_);
    offline_timer_ = 0;
  }

  // --- crashes ---------------------------------------------------------------------------------

  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    // Ended on purpose (the view going away): nothing to bring back.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* self = static_cast<State*>(data);
    const char* current = webkit_web_view_get_uri(view);
    std::string uri = self->failed_uri_ ? *self->failed_uri_ : current != nullptr ? current : "";
    self->stop_offline();
    self->stop_crash_wait();
    auto delay = self->crash_.terminated(std::chrono::steady_clock::now());
    std::optional<std::string> text;
    if (delay.count() > 0) {
      text = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? kMemoryText : kCrashText;
    }
    // Loading from inside the signal is ignored by the engine; it is done once the emission ends,
    // unless the view's owner has let go of it by then.
    post_to_main([weak = self->weak_from_this(), uri, text, delay] {
      auto state = weak.lock();
      if (!state) return;
      if (!text) {
        state->bring_back(uri);
        return;
      }
      if (!uri.empty()) state->show_notice(*text, uri);
      state->crash_uri_ = uri;
      state->crash_timer_ = g_timeout_add(guint(delay.count()), on_crash_timer, state.get());
    });
  }

  static gboolean on_crash_timer(gpointer data) {
    auto* self = static_cast<State*>(data);
    self->crash_timer_ = 0;
    std::string uri = self->crash_uri_.value_or("");
    self->crash_uri_.reset();
    // The notice stands for the page's address; loading that address replaces it.
    if (uri.empty()) {
      webkit_web_view_reload(self->view_);
    } else {
      webkit_web_view_load_uri(self->view_, uri.c_str());
    }
    return G_SOURCE_REMOVE;
  }

  // A process that died before its first page committed leaves nothing to reload: that page is
  // loaded again by its address.
  void bring_back(const std::string& uri) {
    if (webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_)) ||
        uri.empty()) {
      webkit_web_view_reload(view_);
    } else {
      webkit_web_view_load_uri(view_, uri.c_str());
    }
  }

  void stop_crash_wait() {
    crash_uri_.reset();
    if (crash_timer_ != 0) g_source_remove(crash_timer_);
    crash_timer_ = 0;
  }

  WebKitWebView* view_;  // outlives this object
  origin::AssetTable assets_;
  bool notice_loading_ = false;  // the next load of the view is one of the notices

  std::optional<std::string> failed_uri_;  // set while the offline notice stands for it
  RetrySchedule schedule_;
  guint offline_timer_ = 0;
  gulong monitor_handler_ = 0;

  CrashRecovery crash_;
  std::optional<std::string> crash_uri_;  // set while a crashed page waits to come back
  guint crash_timer_ = 0;
};

PageRecovery::PageRecovery(WebKitWebView* view, origin::AssetTable assets)
    : state_(std::make_shared<State>(view, std::move(assets))) {}

PageRecovery::~PageRecovery() = default;

}  // namespace velmora::shell
