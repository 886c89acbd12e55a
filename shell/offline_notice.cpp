#include "shell/offline_notice.h"

#include <optional>
#include <string>

#include "base/text.h"
#include "shell/offline.h"

namespace velmora::shell {

namespace {

constexpr const char* kDataKey = "velmora-offline-notice";

class OfflineNotice {
 public:
  OfflineNotice(WebKitWebView* view, origin::AssetTable assets)
      : view_(view), assets_(std::move(assets)) {
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), this);
  }
  // Runs when the view is finalized; its own handlers went at dispose.
  ~OfflineNotice() { detach(); }
  OfflineNotice(const OfflineNotice&) = delete;
  OfflineNotice& operator=(const OfflineNotice&) = delete;

 private:
  // A destroyed view may live on a while for those that hold it; neither the timer nor the
  // network monitor may reach it then.
  static void on_destroy(GtkWidget*, gpointer self) { static_cast<OfflineNotice*>(self)->detach(); }

  void detach() {
    stop();
    if (monitor_handler_ != 0) {
      g_signal_handler_disconnect(g_network_monitor_get_default(), monitor_handler_);
      monitor_handler_ = 0;
    }
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                 gpointer self) {
    if (classify_load_failure(g_quark_to_string(error->domain), error->code) !=
        LoadFailure::kNetwork) {
      return FALSE;
    }
    return static_cast<OfflineNotice*>(self)->show(uri);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<OfflineNotice*>(data);
    if (!self->failed_uri_) return;
    if (event == WEBKIT_LOAD_STARTED) {
      // The user went elsewhere (a link, the history): that page has its own fate.
      const char* uri = webkit_web_view_get_uri(view);
      if (uri == nullptr || *self->failed_uri_ != uri) self->stop();
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      if (self->notice_loading_) {
        self->notice_loading_ = false;
      } else {
        // A real document arrived: back online.
        self->stop();
        self->schedule_.reset();
      }
    }
  }

  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
    if (available) static_cast<OfflineNotice*>(self)->retry();
  }

  static gboolean on_timer(gpointer data) {
    auto* self = static_cast<OfflineNotice*>(data);
    self->timer_ = 0;
    self->retry();
    return G_SOURCE_REMOVE;
  }

  gboolean show(const char* uri) {
    std::optional<std::string> page = assets_.read("/index.html");
    if (!page) return FALSE;  // no notice to show: the engine's page is better than nothing
    failed_uri_ = uri;
    notice_loading_ = true;
    // Shown for the failed URI, which stays the view's URI: history, reload and back behave as
    // after any failed load, and nothing of the engine's error page ever flashes.
    webkit_web_view_load_alternate_html(view_, utf8_lossy(*page).c_str(), uri, nullptr);
    // Waits with the first network change of the run; the monitor is not needed before that.
    if (monitor_handler_ == 0) {
      monitor_handler_ = g_signal_connect(g_network_monitor_get_default(), "network-changed",
                                          G_CALLBACK(on_network_changed), this);
    }
    schedule_retry();
    return TRUE;
  }

  void schedule_retry() {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = g_timeout_add(guint(schedule_.next().count()), on_timer, this);
  }

  void retry() {
    if (!failed_uri_) return;
    if (webkit_web_view_is_loading(view_)) {
      // An attempt (or the notice) is under way; its outcome decides, the timer stays a fallback.
      if (timer_ == 0) schedule_retry();
      return;
    }
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
    webkit_web_view_load_uri(view_, failed_uri_->c_str());
  }

  void stop() {
    failed_uri_.reset();
    notice_loading_ = false;
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
  }

  WebKitWebView* view_;  // owns this object
  origin::AssetTable assets_;
  std::optional<std::string> failed_uri_;  // set while the notice stands for it
  bool notice_loading_ = false;
  RetrySchedule schedule_;
  guint timer_ = 0;
  gulong monitor_handler_ = 0;
};

}  // namespace

void attach_offline_notice(WebKitWebView* view, origin::AssetTable assets) {
  g_object_set_data_full(G_OBJECT(view), kDataKey, new OfflineNotice(view, std::move(assets)),
                         [](gpointer data) { delete static_cast<OfflineNotice*>(data); });
}

}  // namespace velmora::shell
