#include "shell/window_visibility.h"

#include <gdk/gdkwayland.h>

#include <cstdint>

namespace velmora::shell {

namespace {

// Wayland says nothing when a compositor stops showing a window (minimised, another workspace):
// it only stops acknowledging its frames, which a shown window gets at the screen's rate. A frame
// unacknowledged this long means the window is off screen.
constexpr gint64 kUnshownFrameUs = 500'000;

}  // namespace

ScreenVisibility::ScreenVisibility(GtkWindow* window, bool wayland) : window_(window) {
  g_signal_connect(window, "unmap-event", G_CALLBACK(on_unmap_event), this);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), this);
  if (wayland) {
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), this);
    g_signal_connect(window, "unrealize", G_CALLBACK(on_unrealize), this);
  }
}

ScreenVisibility::~ScreenVisibility() {
  g_signal_handlers_disconnect_by_data(window_, this);
  stop_watching_frames();
  forget_focus();
}

void ScreenVisibility::stop_watching_frames() {
  if (frame_ != nullptr) wl_callback_destroy(frame_);
  frame_ = nullptr;
  g_clear_handle_id(&watchdog_, g_source_remove);
}

void ScreenVisibility::forget_focus() {
  if (focus_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(focus_), focus_slot());
  focus_ = nullptr;
}

void ScreenVisibility::set_off_screen(bool off) {
  if (off_screen_ == off) return;
  off_screen_ = off;
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window_));
  if (off) {
    // Unmapping the content takes the window's focus away; it is given back on return.
    forget_focus();
    if (GtkWidget* focus = gtk_window_get_focus(window_)) {
      focus_ = focus;
      g_object_add_weak_pointer(G_OBJECT(focus), focus_slot());
    }
    // Unlike hiding it, this keeps the content's size and place: nothing is laid out again.
    if (content != nullptr) gtk_widget_set_child_visible(content, FALSE);
    return;
  }
  if (content != nullptr) gtk_widget_set_child_visible(content, TRUE);
  if (focus_ != nullptr && gtk_widget_get_toplevel(focus_) == GTK_WIDGET(window_)) {
    gtk_widget_grab_focus(focus_);
  }
  forget_focus();
}

// X11: the window manager unmaps a window it does not show (minimised, another workspace,
// shaded) and maps it again when it does. The toolkit's own hiding and showing come here too, on
// Wayland as well, where a hidden window's surface may go with the frame still awaited.
gboolean ScreenVisibility::on_unmap_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* s = static_cast<ScreenVisibility*>(self);
  s->stop_watching_frames();
  s->set_off_screen(true);
  return FALSE;
}

gboolean ScreenVisibility::on_map_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* s = static_cast<ScreenVisibility*>(self);
  s->stop_watching_frames();
  s->set_off_screen(false);
  return FALSE;
}

void ScreenVisibility::on_frame_shown(void* self, wl_callback* callback, uint32_t) {
  auto* s = static_cast<ScreenVisibility*>(self);
  wl_callback_destroy(callback);
  s->frame_ = nullptr;
  s->set_off_screen(false);
}

gboolean ScreenVisibility::on_watchdog(gpointer self) {
  auto* s = static_cast<ScreenVisibility*>(self);
  s->watchdog_ = 0;
  if (s->frame_ == nullptr) return G_SOURCE_REMOVE;  // shown; the next drawn frame arms it again
  gint64 waited = g_get_monotonic_time() - s->frame_asked_us_;
  if (waited >= kUnshownFrameUs) {
    // Its acknowledgement, whenever the compositor shows the window again, brings it back.
    s->set_off_screen(true);
  } else {
    s->watchdog_ = g_timeout_add(guint((kUnshownFrameUs - waited) / 1000 + 1), on_watchdog, s);
  }
  return G_SOURCE_REMOVE;
}

// Wayland: every drawn frame is committed after the paint; the acknowledgement asked for here
// comes with that commit's, once the compositor has shown it.
gboolean ScreenVisibility::on_draw(GtkWidget* widget, cairo_t*, gpointer self) {
  auto* s = static_cast<ScreenVisibility*>(self);
  if (s->frame_ != nullptr) return FALSE;
  GdkWindow* window = gtk_widget_get_window(widget);
  wl_surface* surface = window ? gdk_wayland_window_get_wl_surface(window) : nullptr;
  if (surface == nullptr) return FALSE;
  static constexpr wl_callback_listener kFrameListener{on_frame_shown};
  s->frame_ = wl_surface_frame(surface);
  wl_callback_add_listener(s->frame_, &kFrameListener, s);
  s->frame_asked_us_ = g_get_monotonic_time();
  if (s->watchdog_ == 0) {
    s->watchdog_ = g_timeout_add(guint(kUnshownFrameUs / 1000), on_watchdog, s);
  }
  return FALSE;
}

void ScreenVisibility::on_unrealize(GtkWidget*, gpointer self) {
  static_cast<ScreenVisibility*>(self)->stop_watching_frames();
}

}  // namespace velmora::shell
