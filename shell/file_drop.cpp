// Files dragged onto a web view from another program are taken here, so the page never receives
// them. Every other drag (text, a link or picture dragged within the page, the page's own drag and
// drop) is the engine's.

#include "shell/file_drop.h"

namespace velmora::shell {

namespace {

// Files come from another program as a URI list; the targets and source of a drag never change
// while it lasts, so every handler of one drag decides alike.
bool is_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // dragged within the program
  static const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_file_drag(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (is_file_drag(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_file_drag(context)) return FALSE;
  gtk_drag_finish(context, TRUE, FALSE, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData*, guint,
             guint, gpointer) {
  if (is_file_drag(context)) g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

FileDrops::FileDrops(WebKitWebView* view) : view_(view) {
  // The handlers run before the engine's own; for a file drag each one ends the signal there.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), this);
}

FileDrops::~FileDrops() { g_signal_handlers_disconnect_by_data(view_, this); }

}  // namespace velmora::shell
