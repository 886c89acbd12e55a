#include "shell/first_paint.h"

#include "base/gobject_ptr.h"

namespace velmora::shell {

namespace {

// Run in a world of its own, which the page cannot see: resolves once the page's first
// contentful paint is recorded and two more frames have been made. A document that goes away
// first rejects it, which counts the same.
constexpr char kAfterFirstPaint[] = R"JS(
await new Promise(resolve => {
  new PerformanceObserver((list, observer) => { observer.disconnect(); resolve(); })
      .observe({type: "paint", buffered: true});
});
await new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)));
)JS";
constexpr char kWorld[] = "velmora-first-paint";

// The painted frame reaches the view on a way of its own and came up to about 15 ms after the
// answer here; until it has, the view would still show the engine's white.
constexpr guint kFrameArrivalMs = 100;

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer);

// Shown a moment after its page has painted, once the painted frame has reached the view. Called
// for whichever of the paint and the end of the load comes first; again for the other is harmless.
void reveal_soon(WebKitWebView* view) {
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kFrameArrivalMs,
      [](gpointer data) -> gboolean {
        gtk_widget_set_opacity(GTK_WIDGET(data), 1.0);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
}

void on_painted(GObject* source, GAsyncResult* result, gpointer) {
  // The call held a reference to the view until here.
  GObjectPtr<WebKitWebView> view = adopt_gobject(WEBKIT_WEB_VIEW(source));
  g_autoptr(GError) error = nullptr;
  GObjectPtr<JSCValue> value = adopt_gobject(
      webkit_web_view_call_async_javascript_function_finish(view.get(), result, &error));
  reveal_soon(view.get());
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    g_object_ref(view);
    webkit_web_view_call_async_javascript_function(view, kAfterFirstPaint, -1, nullptr, kWorld,
                                                   nullptr, nullptr, on_painted, nullptr);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // A page that never paints content is shown by the engine once it has loaded.
    reveal_soon(view);
  }
}

}  // namespace

void cover_until_first_paint(WebKitWebView* view) {
  gtk_widget_set_opacity(GTK_WIDGET(view), 0.0);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace velmora::shell
