#pragma once

// Whether a window is on screen, told to the engine. The engine takes its page for hidden only
// when the web view is unmapped or the toolkit reports the window iconified; a window manager that
// unmaps a window for another workspace, or shades it, and a Wayland compositor that stops showing
// one, report neither, and the page went on painting at full rate for nobody. While the window is
// off screen its content is unmapped, which the engine sees as hidden; it is mapped again, with
// the keyboard focus it had, as soon as the window is back.

#include <gtk/gtk.h>

struct wl_callback;

namespace velmora::shell {

// Follows one window for as long as it lives; made before or after the window is realized. Owned
// by the window's owner, which keeps the window alive longer; it disconnects what it connected.
class ScreenVisibility {
 public:
  ScreenVisibility(GtkWindow* window, bool wayland);
  ~ScreenVisibility();
  ScreenVisibility(const ScreenVisibility&) = delete;
  ScreenVisibility& operator=(const ScreenVisibility&) = delete;

 private:
  static gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_draw(GtkWidget* widget, cairo_t*, gpointer self);
  static void on_unrealize(GtkWidget*, gpointer self);
  static void on_frame_shown(void* self, wl_callback* callback, uint32_t);
  static gboolean on_watchdog(gpointer self);

  void set_off_screen(bool off);
  void stop_watching_frames();
  void forget_focus();
  gpointer* focus_slot() { return reinterpret_cast<gpointer*>(&focus_); }

  GtkWindow* window_;  // outlives this
  bool off_screen_ = false;
  GtkWidget* focus_ = nullptr;  // the focus when the window left the screen, while it lives
  // Wayland: the frame whose acknowledgement is awaited, since when, and the check on it.
  wl_callback* frame_ = nullptr;
  gint64 frame_asked_us_ = 0;
  guint watchdog_ = 0;
};

}  // namespace velmora::shell
