// File drops onto a web view: reported as shell events and consumed, so the page never receives
// dropped files.

#include "shell/application.h"

namespace velmora::shell {

namespace {

struct DropState {
  std::function<void(RunEvent::FileDrop)> report;
  std::string label;
  bool entered = false;
  bool dropping = false;
  double x = 0, y = 0;
  guint time = 0;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  GPtr<char*, g_strfreev> uris(gtk_selection_data_get_uris(data));
  if (!uris) return paths;
  for (char** uri = uris.get(); *uri != nullptr; ++uri) {
    // Only local files have paths; file URIs are percent-decoded here.
    GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  return paths;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
  auto* state = static_cast<DropState*>(data);
  state->x = x;
  state->y = y;
  state->time = time;
  if (!state->entered) {
    state->entered = true;
    // The enter event carries the paths, so they are fetched first.
    gtk_drag_get_data(widget, context, uri_list(), time);
  } else {
    state->report({RunEvent::FileDrop::Kind::kOver, state->label, {}, double(x), double(y)});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // A drop also ends with a leave; only a drag that went away without dropping reports it.
  if (!state->dropping && state->entered) {
    state->report({RunEvent::FileDrop::Kind::kLeave, state->label, {}, 0, 0});
  }
  state->entered = false;
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer data) {
  auto* state = static_cast<DropState*>(data);
  state->dropping = true;
  state->x = x;
  state->y = y;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto paths = dropped_paths(selection);
  if (state->dropping) {
    state->report(
        {RunEvent::FileDrop::Kind::kDrop, state->label, std::move(paths), state->x, state->y});
    state->dropping = false;
    state->entered = false;
    gtk_drag_finish(context, TRUE, FALSE, time);
  } else {
    state->report(
        {RunEvent::FileDrop::Kind::kEnter, state->label, std::move(paths), state->x, state->y});
  }
}

}  // namespace

void Application::attach_file_drop(WebKitWebView* view, const std::string& label) {
  // The state lives as long as the view: handlers go at dispose, object data at finalize.
  auto* state = new DropState{[this](RunEvent::FileDrop drop) { emit({std::move(drop)}); }, label};
  g_object_set_data_full(G_OBJECT(view), "velmora-file-drop", state,
                         [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace velmora::shell
