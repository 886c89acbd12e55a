#include "shell/first_paint.h"

namespace velmora::shell {

namespace {

// The engine's own background, which the page has once it paints.
constexpr GdkRGBA kEngineBackground{1.0, 1.0, 1.0, 1.0};

void fill_with_window_background(WebKitWebView* view) {
  GdkRGBA colour;
  // The theme's named colour of window backgrounds (dark under a dark theme); a theme without
  // it keeps the engine's white.
  if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(GTK_WIDGET(view)),
                                      "theme_bg_color", &colour)) {
    colour = kEngineBackground;
  }
  colour.alpha = 1.0;
  webkit_web_view_set_background_color(view, &colour);
}

void on_style_updated(GtkWidget* widget, gpointer) {
  // The desktop turned dark or light while the first page is awaited.
  fill_with_window_background(WEBKIT_WEB_VIEW(widget));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_style_updated), nullptr);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  webkit_web_view_set_background_color(view, &kEngineBackground);
}

}  // namespace

void cover_until_first_paint(WebKitWebView* view) {
  fill_with_window_background(view);
  g_signal_connect(view, "style-updated", G_CALLBACK(on_style_updated), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace velmora::shell
