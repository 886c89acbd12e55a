#pragma once

// Until a web view's first page has painted, the window's own background, the desktop's (dark on a
// dark desktop), is drawn over the view: the engine fills a view that has nothing to show yet with
// its white, so a slow first page flashed white for as long as it was awaited. A page that keeps
// the member waiting shows the program's own waiting state there: the heart, the name and a
// spinner, so that a slow service is never a blank window.

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

#include "base/gobject_ptr.h"

namespace velmora::shell {

// Covers `view` with `window`'s background until its first page has painted: its first contentful
// paint, the end of its load (a page that never paints content is shown by the engine then, and so
// is a failed load's own page) or, at the latest, a moment after its first commit once it has
// anything to show (a page whose content is all in frames of its own, or only a background, has no
// first contentful paint). From
// a moment after the window is on screen, the cover holds the waiting state, which the view's
// accessible names as a busy progress bar. The view's own drawing and its background stay the
// engine's throughout; the view is shown, laid out and visible to its page as before. Every
// handler, timer and frame callback goes with the cover.
class FirstPaintCover {
 public:
  FirstPaintCover(WebKitWebView* view, GtkWindow* window);
  ~FirstPaintCover();
  FirstPaintCover(const FirstPaintCover&) = delete;
  FirstPaintCover& operator=(const FirstPaintCover&) = delete;

 private:
  static gboolean on_draw_before(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_window_drawn(GtkWidget* widget, cairo_t* cr, gpointer self);
  static void on_painted(GObject* source, GAsyncResult* result, gpointer self);
  static gboolean on_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);

  void start_waiting_clock();
  void show_waiting_state();
  void lay_out_waiting_state();
  void draw_waiting_state(cairo_t* cr);
  // Lifts the cover once the painted frame has had time to reach the view; for whichever of the
  // paint and the end of the load comes first.
  void uncover_soon();
  void uncover();
  void stop_waiting_state();

  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<GtkWindow> window_;
  // Ends the first-paint script's wait with the cover: its answer comes after the cover is gone.
  GObjectPtr<GCancellable> cancellable_;
  bool covered_ = true;
  bool waiting_shown_ = false;
  int64_t waiting_since_us_ = 0;  // the frame clock's time of the waiting state's first frame
  bool faded_in_ = false;
  // Where the waiting state's parts are, in the view's coordinates.
  GdkPoint heart_at_{}, name_at_{};
  GdkRectangle spinner_area_{}, waiting_area_{};
  GObjectPtr<PangoLayout> name_;
  guint waiting_timer_ = 0;
  guint reveal_timer_ = 0;
  guint tick_ = 0;
  GPtr<cairo_surface_t, cairo_surface_destroy> heart_;
  int heart_scale_ = 0;
  // The view's accessible role while it is not the waiting state's.
  AtkRole view_role_ = ATK_ROLE_INVALID;
  std::string view_name_;  // and its name
};

}  // namespace velmora::shell
