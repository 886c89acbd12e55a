// Files dragged onto a web view are taken by the shell, so the page never receives them. The shell
// would report the drag to page listeners; no page can listen (the event group is refused to
// every page), so taking the drop is all there is to do.

#include "shell/application.h"

namespace velmora::shell {

namespace {

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gtk_drag_finish(context, TRUE, FALSE, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
             gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

void Application::keep_drops_from_page(WebKitWebView* view) {
  // The handlers run before the engine's own; each one ends the signal there.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace velmora::shell
