// A page's recovery on a real web view: a failed load shows the notice for the address that failed,
// the page comes back by itself or at once with the notice's control, and a released recovery
// leaves the view as the engine has it.

#include "shell/recovery/page_recovery.h"

#include <chrono>
#include <memory>
#include <string>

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

// The site once it is back: one page, on the main loop.
class Site {
 public:
  explicit Site(guint16 port) : service_(adopt_gobject(g_socket_service_new())) {
    auto address = adopt_gobject(g_inet_socket_address_new_from_string("127.0.0.1", port));
    listening_ = g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(),
                                               G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                               nullptr, nullptr);
    g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), nullptr);
    g_socket_service_start(service_.get());
  }
  ~Site() {
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  }
  bool listening() const { return listening_; }

 private:
  // One connection: its request's head is read without blocking (the engine also opens
  // connections it sends nothing on), then the page is written and the connection closed.
  struct Exchange {
    GObjectPtr<GSocketConnection> connection;
    std::string head;
    char buffer[1024];
  };

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
    read_more(new Exchange{share_gobject(connection), {}, {}});
    return TRUE;
  }

  static void read_more(Exchange* exchange) {
    g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(exchange->connection.get())),
                              exchange->buffer, sizeof exchange->buffer, G_PRIORITY_DEFAULT,
                              nullptr, on_read, exchange);
  }

  static void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
    if (n <= 0) return;
    exchange->head.append(exchange->buffer, size_t(n));
    if (exchange->head.find("\r\n\r\n") == std::string::npos) {
      read_more(exchange.release());
      return;
    }
    const std::string body = std::string("<title>") + kBackTitle + "</title>";
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    GIOStream* io = G_IO_STREAM(exchange->connection.get());
    g_output_stream_write_all(g_io_stream_get_output_stream(io), answer.data(), answer.size(),
                              nullptr, nullptr, nullptr);
    g_io_stream_close(io, nullptr, nullptr);
  }

  GObjectPtr<GSocketService> service_;
  bool listening_ = false;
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
  PageRecovery recovery(view_, address_, {});
  webkit_web_view_load_uri(view_, address_.c_str());
  ASSERT_TRUE(wait_until([&] { return notice_shown(); })) << "no notice after the failed load";
  // The notice stands in for the page at its own address.
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), address_);
  Site site(port_);
  ASSERT_TRUE(site.listening());
  EXPECT_TRUE(wait_until([&] { return page_back(); })) << "the page did not come back by itself";
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), address_);
}

TEST_F(PageRecoveryGlue, TheNoticesControlTriesAgainAtOnceWhileTheNextAttemptIsFarAway) {
  // A minute between attempts: only the control can bring the page back within the wait.
  PageRecovery recovery(view_, address_,
                        {RetrySchedule(std::chrono::minutes(1), std::chrono::minutes(1))});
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
  { PageRecovery recovery(view_, address_, {}); }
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
