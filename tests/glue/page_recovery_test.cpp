// A page's recovery on a real web view: a failed load shows the notice for the address that failed,
// the page comes back by itself or at once with the notice's control, and a released recovery
// leaves the view as the engine has it.

#include "shell/recovery/page_recovery.h"

#include <libsoup/soup.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "webview_fixture.h"

namespace velmora::shell {
namespace {

constexpr const char* kNoticeShown = "return document.getElementById('try-again') !== null;";
constexpr const char* kBackTitle = "back";

// A port nothing listens on now, free to listen on later.
guint16 closed_port() {
  auto listener = adopt_gobject(g_socket_listener_new());
  auto address = adopt_gobject(g_inet_socket_address_new_from_string("127.0.0.1", 0));
  GSocketAddress* effective = nullptr;
  if (!g_socket_listener_add_address(listener.get(), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_TCP, nullptr, &effective, nullptr)) {
    return 0;
  }
  guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
  g_object_unref(effective);
  g_socket_listener_close(listener.get());
  return port;
}

// The site once it is back: one page, served by libsoup on the main loop.
class Site {
 public:
  explicit Site(guint16 port) : server_(adopt_gobject(soup_server_new(nullptr, nullptr))) {
    soup_server_add_handler(server_.get(), "/", on_request, nullptr, nullptr);
    listening_ =
        soup_server_listen_local(server_.get(), port, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
  }
  ~Site() { soup_server_disconnect(server_.get()); }
  bool listening() const { return listening_; }

 private:
  static void on_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                         gpointer) {
    const std::string body = std::string("<title>") + kBackTitle + "</title>";
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(),
                                     body.size());
  }

  GObjectPtr<SoupServer> server_;
  bool listening_ = false;
};

// The view's main-frame load events, in order: "started", "failed", "committed", "finished".
class LoadEvents {
 public:
  explicit LoadEvents(WebKitWebView* view) : view_(view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_failed), this);
  }
  ~LoadEvents() { g_signal_handlers_disconnect_by_data(view_, this); }
  LoadEvents(const LoadEvents&) = delete;
  LoadEvents& operator=(const LoadEvents&) = delete;

  std::vector<std::string> take() { return std::exchange(events_, {}); }

 private:
  static void on_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    const char* names[] = {"started", "redirected", "committed", "finished"};
    static_cast<LoadEvents*>(self)->events_.push_back(names[event]);
  }
  static gboolean on_failed(WebKitWebView*, WebKitLoadEvent, const char*, GError*, gpointer self) {
    static_cast<LoadEvents*>(self)->events_.push_back("failed");
    return FALSE;
  }

  WebKitWebView* view_;
  std::vector<std::string> events_;
};

class PageRecoveryGlue : public testing::WebViewTest {
 protected:
  void SetUp() override {
    port_ = closed_port();
    ASSERT_NE(port_, 0);
    address_ = "http://127.0.0.1:" + std::to_string(port_) + "/";
  }

  bool notice_shown() { return run_async(kNoticeShown) == "true"; }
  bool page_back() {
    const char* title = webkit_web_view_get_title(view_);
    return title != nullptr && std::string(title) == kBackTitle;
  }

  guint16 port_ = 0;
  std::string address_;
};

TEST_F(PageRecoveryGlue, AFailedLoadShowsTheNoticeForItsAddressAndThePageReturnsByItself) {
  // Connected first: the recovery's own handler ends the failure's emission.
  LoadEvents events(view_);
  PageRecovery recovery(view_, address_, {}, Catalogue());
  webkit_web_view_load_uri(view_, address_.c_str());
  ASSERT_TRUE(wait_until([&] { return notice_shown(); })) << "no notice after the failed load";
  // The notice stands in for the page at its own address.
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), address_);
  EXPECT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(view_); }));
  // The failed load ends before the notice's own load begins, which commits and finishes.
  EXPECT_EQ(events.take(), (std::vector<std::string>{"started", "failed", "finished", "started",
                                                     "committed", "finished"}));
  Site site(port_);
  ASSERT_TRUE(site.listening());
  EXPECT_TRUE(wait_until([&] { return page_back(); })) << "the page did not come back by itself";
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), address_);
  EXPECT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(view_); }));
  // The attempts that failed while the site was away each left a notice; the last one came.
  auto later = events.take();
  ASSERT_GE(later.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(later.end() - 3, later.end()),
            (std::vector<std::string>{"started", "committed", "finished"}));
  for (size_t i = 0; i + 3 < later.size(); i += 6) {
    EXPECT_EQ(std::vector<std::string>(later.begin() + long(i), later.begin() + long(i) + 6),
              (std::vector<std::string>{"started", "failed", "finished", "started", "committed",
                                        "finished"}))
        << "attempt " << i / 6;
  }
}

TEST_F(PageRecoveryGlue, TheNoticesControlTriesAgainAtOnceWhileTheNextAttemptIsFarAway) {
  // A minute between attempts: only the control can bring the page back within the wait.
  PageRecovery recovery(view_, address_,
                        {RetrySchedule(std::chrono::minutes(1), std::chrono::minutes(1))},
                        Catalogue());
  webkit_web_view_load_uri(view_, address_.c_str());
  ASSERT_TRUE(wait_until([&] { return notice_shown(); }));
  Site site(port_);
  ASSERT_TRUE(site.listening());
  // The page's world has no handler; the control's click reaches the program's.
  EXPECT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(view_); }));
  EXPECT_EQ(run_async("const handlers = window.webkit && window.webkit.messageHandlers;"
                      " const seen = typeof (handlers && handlers.notice);"
                      " document.getElementById('try-again').click(); return seen;"),
            "\"undefined\"");
  EXPECT_TRUE(wait_until([&] { return page_back(); }, 20));
}

TEST_F(PageRecoveryGlue, AReleasedRecoveryLeavesTheViewAsTheEngineHasIt) {
  const guint failed = g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW);
  { PageRecovery recovery(view_, address_, {}, Catalogue()); }
  EXPECT_FALSE(g_signal_has_handler_pending(view_, failed, 0, FALSE));
  bool ended = false;
  gulong id = g_signal_connect(
      view_, "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char*, GError*, gpointer data) {
        *static_cast<bool*>(data) = true;
        return FALSE;
      }),
      &ended);
  webkit_web_view_load_uri(view_, address_.c_str());
  bool failed_in_time = wait_until([&] { return ended; });
  g_signal_handler_disconnect(view_, id);
  ASSERT_TRUE(failed_in_time);
  // The engine's own error page, without the notice or its handler.
  EXPECT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(view_); }));
  EXPECT_EQ(run_async("return document.getElementById('try-again') === null &&"
                      " typeof (window.webkit && window.webkit.messageHandlers.notice);"),
            "\"undefined\"");
}

}  // namespace
}  // namespace velmora::shell
