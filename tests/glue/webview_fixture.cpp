#include "webview_fixture.h"

#include <cstdio>
#include <memory>

#include "finalization.h"

namespace velmora::testing {

WebViewTest::WebViewTest()
    : context_(adopt_gobject(webkit_web_context_new_ephemeral())),
      content_(adopt_gobject(webkit_user_content_manager_new())),
      window_(share_gobject(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", content_.get(), nullptr));
  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));
  gtk_widget_show_all(window_.get());
}

WebViewTest::~WebViewTest() {
  Finalization finalization;
  finalization.watch(view_, "the web view");
  finalization.watch(window_.get(), "the window");
  finalization.watch(content_.get(), "the user content manager");
  finalization.watch(context_.get(), "the web context");
  gtk_widget_destroy(window_.get());
  view_ = nullptr;
  window_.reset();
  content_.reset();
  context_.reset();
  for (const std::string& left : finalization.wait_for_all()) ADD_FAILURE() << left << " leaked";
}

bool wait_until(const std::function<bool()>& condition, int seconds) {
  const gint64 deadline = g_get_monotonic_time() + gint64(seconds) * G_USEC_PER_SEC;
  // A blocking iteration returns only on an event; the tick wakes it, so the deadline holds on a
  // loop where nothing else happens.
  guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = true;
  while (!condition()) {
    if (g_get_monotonic_time() > deadline) {
      met = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return met;
}

void WebViewTest::load_html(const std::string& html, const std::string& base_uri) {
  bool finished = false;
  gulong id = g_signal_connect(
      view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
      }),
      &finished);
  webkit_web_view_load_html(view_, html.c_str(), base_uri.c_str());
  bool loaded = wait_until([&] { return finished; });
  // Disconnected before the assertion can return: the handler's data is this frame's.
  g_signal_handler_disconnect(view_, id);
  ASSERT_TRUE(loaded) << "the page did not load";
}

std::string WebViewTest::run_async(const std::string& body) {
  // Shared with the call's callback, which may still come after a wait that timed out.
  struct Outcome {
    bool done = false;
    std::string text;
  };
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> held(
            static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome* out = held->get();
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (value == nullptr) {
          out->text = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          GCharPtr json(jsc_value_to_json(value, 0));
          out->text = json ? json.get() : "undefined";
          g_object_unref(value);
        }
        out->done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  EXPECT_TRUE(wait_until([&] { return outcome->done; })) << "the script did not end";
  return outcome->text;
}

}  // namespace velmora::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Without a GPU the engine's default renderer emulates one; the program decides the same.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // Without any display named, ctest reports the whole binary as skipped; with one named that
  // cannot be opened, it fails.
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    std::fprintf(stderr, "glue tests: no display; run them under tests/desktop\n");
    return 77;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "glue tests: cannot open the display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
