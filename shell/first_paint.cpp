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

// The pending reveal's source, kept on the view: a view that goes first takes it with it, so
// nothing holds the view past its end.
constexpr char kRevealKey[] = "velmora-first-paint-reveal";

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer);

// Drawn over the view after the engine's own drawing: the window's background, as the theme
// paints it for the toplevel (dark under a dark theme).
gboolean cover(GtkWidget* widget, cairo_t* cr, gpointer) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  gtk_render_background(gtk_widget_get_style_context(toplevel), cr, 0, 0,
                        gtk_widget_get_allocated_width(widget),
                        gtk_widget_get_allocated_height(widget));
  return FALSE;
}

void uncover(WebKitWebView* view) {
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(cover), nullptr);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

// Shown a moment after its page has painted, once the painted frame has reached the view. Called
// for whichever of the paint and the end of the load comes first; the second call finds the
// reveal on its way, or done.
void reveal_soon(WebKitWebView* view) {
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  if (g_object_get_data(G_OBJECT(view), kRevealKey) != nullptr ||
      g_signal_handler_find(view, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                            reinterpret_cast<gpointer>(cover), nullptr) == 0) {
    return;
  }
  guint source = g_timeout_add(
      kFrameArrivalMs,
      [](gpointer data) -> gboolean {
        g_object_steal_data(G_OBJECT(data), kRevealKey);
        uncover(WEBKIT_WEB_VIEW(data));
        return G_SOURCE_REMOVE;
      },
      view);
  g_object_set_data_full(G_OBJECT(view), kRevealKey, GUINT_TO_POINTER(source),
                         [](gpointer id) { g_source_remove(GPOINTER_TO_UINT(id)); });
}

void on_painted(GObject* source, GAsyncResult* result, gpointer) {
  // The call's task holds the view until here.
  auto* view = WEBKIT_WEB_VIEW(source);
  g_autoptr(GError) error = nullptr;
  GObjectPtr<JSCValue> value =
      adopt_gobject(webkit_web_view_call_async_javascript_function_finish(view, result, &error));
  reveal_soon(view);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    webkit_web_view_call_async_javascript_function(view, kAfterFirstPaint, -1, nullptr, kWorld,
                                                   nullptr, nullptr, on_painted, nullptr);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // A page that never paints content is shown by the engine once it has loaded.
    reveal_soon(view);
  }
}

}  // namespace

void cover_until_first_paint(WebKitWebView* view) {
  g_signal_connect_after(view, "draw", G_CALLBACK(cover), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace velmora::shell
