#include "shell/window_visibility.h"

#include <gdk/gdkwayland.h>

#include <cstdint>

namespace velmora::shell {

namespace {

// Wayland says nothing when a compositor stops showing a window (minimised, another workspace):
// it only stops acknowledging its frames, which a shown window gets at the screen's rate. A frame
// unacknowledged this long means the window is off screen.
constexpr gint64 kUnshownFrameUs = 500'000;

struct ScreenVisibility {
  explicit ScreenVisibility(GtkWindow* w) : window(w) {}
  ScreenVisibility(const ScreenVisibility&) = delete;
  ScreenVisibility& operator=(const ScreenVisibility&) = delete;
  ~ScreenVisibility() {
    stop_watching_frames();
    forget_focus();
  }

  void stop_watching_frames() {
    if (frame != nullptr) wl_callback_destroy(frame);
    frame = nullptr;
    if (watchdog != 0) g_source_remove(watchdog);
    watchdog = 0;
  }

  void forget_focus() {
    if (focus != nullptr) g_object_remove_weak_pointer(G_OBJECT(focus), focus_slot());
    focus = nullptr;
  }

  gpointer* focus_slot() { return reinterpret_cast<gpointer*>(&focus); }

  GtkWindow* window;  // owns this
  bool off_screen = false;
  GtkWidget* focus = nullptr;  // the focus when the window left the screen, while it lives
  // Wayland: the frame whose acknowledgement is awaited, since when, and the check on it.
  wl_callback* frame = nullptr;
  gint64 frame_asked_us = 0;
  guint watchdog = 0;
};

void set_off_screen(ScreenVisibility& s, bool off) {
  if (s.off_screen == off) return;
  s.off_screen = off;
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(s.window));
  if (off) {
    // Unmapping the content takes the window's focus away; it is given back on return.
    s.forget_focus();
    if (GtkWidget* focus = gtk_window_get_focus(s.window)) {
      s.focus = focus;
      g_object_add_weak_pointer(G_OBJECT(focus), s.focus_slot());
    }
    // Unlike hiding it, this keeps the content's size and place: nothing is laid out again.
    if (content != nullptr) gtk_widget_set_child_visible(content, FALSE);
    return;
  }
  if (content != nullptr) gtk_widget_set_child_visible(content, TRUE);
  if (s.focus != nullptr && gtk_widget_get_toplevel(s.focus) == GTK_WIDGET(s.window)) {
    gtk_widget_grab_focus(s.focus);
  }
  s.forget_focus();
}

// X11: the window manager unmaps a window it does not show (minimised, another workspace,
// shaded) and maps it again when it does. The toolkit's own hiding and showing come here too, on
// Wayland as well, where a hidden window's surface may go with the frame still awaited.
gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& s = *static_cast<ScreenVisibility*>(data);
  s.stop_watching_frames();
  set_off_screen(s, true);
  return FALSE;
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& s = *static_cast<ScreenVisibility*>(data);
  s.stop_watching_frames();
  set_off_screen(s, false);
  return FALSE;
}

void on_frame_shown(void* data, wl_callback* callback, uint32_t) {
  auto& s = *static_cast<ScreenVisibility*>(data);
  wl_callback_destroy(callback);
  s.frame = nullptr;
  set_off_screen(s, false);
}

constexpr wl_callback_listener kFrameListener{on_frame_shown};

gboolean on_watchdog(gpointer data) {
  auto& s = *static_cast<ScreenVisibility*>(data);
  s.watchdog = 0;
  if (s.frame == nullptr) return G_SOURCE_REMOVE;  // shown; the next drawn frame arms it again
  gint64 waited = g_get_monotonic_time() - s.frame_asked_us;
  if (waited >= kUnshownFrameUs) {
    // Its acknowledgement, whenever the compositor shows the window again, brings it back.
    set_off_screen(s, true);
  } else {
    s.watchdog = g_timeout_add(guint((kUnshownFrameUs - waited) / 1000 + 1), on_watchdog, &s);
  }
  return G_SOURCE_REMOVE;
}

// Wayland: every drawn frame is committed after the paint; the acknowledgement asked for here
// comes with that commit's, once the compositor has shown it.
gboolean on_draw(GtkWidget* widget, cairo_t*, gpointer data) {
  auto& s = *static_cast<ScreenVisibility*>(data);
  if (s.frame != nullptr) return FALSE;
  GdkWindow* window = gtk_widget_get_window(widget);
  wl_surface* surface = window ? gdk_wayland_window_get_wl_surface(window) : nullptr;
  if (surface == nullptr) return FALSE;
  s.frame = wl_surface_frame(surface);
  wl_callback_add_listener(s.frame, &kFrameListener, &s);
  s.frame_asked_us = g_get_monotonic_time();
  if (s.watchdog == 0) {
    s.watchdog = g_timeout_add(guint(kUnshownFrameUs / 1000), on_watchdog, &s);
  }
  return FALSE;
}

void on_unrealize(GtkWidget*, gpointer data) {
  auto& s = *static_cast<ScreenVisibility*>(data);
  s.stop_watching_frames();
}

}  // namespace

void follow_screen_visibility(GtkWindow* window) {
  auto* s = new ScreenVisibility(window);
  g_object_set_data_full(G_OBJECT(window), "velmora-screen-visibility", s,
                         [](gpointer data) { delete static_cast<ScreenVisibility*>(data); });
  g_signal_connect(window, "unmap-event", G_CALLBACK(on_unmap_event), s);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), s);
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) {
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), s);
    g_signal_connect(window, "unrealize", G_CALLBACK(on_unrealize), s);
  }
}

}  // namespace velmora::shell
