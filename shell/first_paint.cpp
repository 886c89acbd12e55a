#include "shell/first_paint.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include "assets/embedded.h"
#include "base/text.h"
#include "shell/js_sources.h"

namespace velmora::shell {

namespace {

// The world shell/js/after_first_paint.js runs in.
constexpr char kWorld[] = "velmora-first-paint";

// The painted frame reaches the view on a way of its own and came up to about 15 ms after the
// answer here; until it has, the view would still show the engine's white.
constexpr guint kFrameArrivalMs = 100;

// A page that paints this soon after the window is on screen never shows the waiting state; one
// that keeps the member waiting longer shows it, faded in over a few frames so that a paint right
// after it never flashes it.
constexpr guint kWaitingAfterMs = 500;
constexpr double kFadeInUs = 200'000;

// The waiting state, in logical pixels: the heart as the notices show it, the name below it in
// their heading's size, and a spinner.
constexpr int kHeart = 64;
constexpr int kHeartToName = 16;
constexpr double kNameScale = 1.375;
constexpr int kNameToSpinner = 20;
constexpr double kSpinnerRadius = 10;
constexpr double kSpinnerLine = 2.5;
constexpr double kTurnUs = 1'000'000;
constexpr char kName[] = "Velmora";

// The heart at 64 logical pixels, from the smallest generated size that is sharp at `scale`.
GPtr<cairo_surface_t, cairo_surface_destroy> heart_surface(int scale) {
  struct Size {
    int pixels;
    std::span<const unsigned char> rgba;
  };
  const Size sizes[] = {
      {64, assets::icon64_rgba}, {128, assets::icon128_rgba}, {256, assets::icon256_rgba}};
  const Size* size = &sizes[2];
  for (const Size& s : sizes) {
    if (s.pixels >= kHeart * scale) {
      size = &s;
      break;
    }
  }
  GPtr<cairo_surface_t, cairo_surface_destroy> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size->pixels, size->pixels));
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  // Straight RGBA in, premultiplied native-endian ARGB out.
  for (int y = 0; y < size->pixels; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + ptrdiff_t(y) * stride);
    for (int x = 0; x < size->pixels; ++x) {
      const unsigned char* p = &size->rgba[(size_t(y) * size->pixels + x) * 4];
      auto premultiplied = [a = p[3]](unsigned char c) { return uint32_t(c * a + 127) / 255; };
      row[x] = uint32_t(p[3]) << 24 | premultiplied(p[0]) << 16 | premultiplied(p[1]) << 8 |
               premultiplied(p[2]);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  const double device_scale = double(size->pixels) / kHeart;
  cairo_surface_set_device_scale(surface.get(), device_scale, device_scale);
  return surface;
}

}  // namespace

FirstPaintCover::FirstPaintCover(WebKitWebView* view, GtkWindow* window)
    : view_(share_gobject(view)),
      window_(share_gobject(window)),
      cancellable_(adopt_gobject(g_cancellable_new())) {
  g_signal_connect(view, "draw", G_CALLBACK(on_draw_before), this);
  g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  // The waiting state's moment counts from the window's appearance.
  if (gtk_widget_get_mapped(GTK_WIDGET(window))) {
    start_waiting_clock();
  } else {
    // From its first frame: on a busy machine the engine's first drawing of the view may hold
    // that frame for up to half a second after the map, and the waiting state would come at once.
    g_signal_connect_after(window, "draw", G_CALLBACK(on_window_drawn), this);
  }
}

FirstPaintCover::~FirstPaintCover() {
  g_cancellable_cancel(cancellable_.get());
  stop_waiting_state();
  g_clear_handle_id(&reveal_timer_, g_source_remove);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  if (covered_) gtk_widget_queue_draw(GTK_WIDGET(view_.get()));
}

gboolean FirstPaintCover::on_window_drawn(GtkWidget* widget, cairo_t*, gpointer self) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_window_drawn), self);
  static_cast<FirstPaintCover*>(self)->start_waiting_clock();
  return FALSE;
}

void FirstPaintCover::start_waiting_clock() {
  if (!covered_ || waiting_timer_ != 0 || reveal_timer_ != 0) return;
  waiting_timer_ = g_timeout_add(
      kWaitingAfterMs,
      [](gpointer self) -> gboolean {
        auto* cover = static_cast<FirstPaintCover*>(self);
        cover->waiting_timer_ = 0;
        cover->show_waiting_state();
        return G_SOURCE_REMOVE;
      },
      this);
}

void FirstPaintCover::show_waiting_state() {
  waiting_shown_ = true;
  waiting_since_us_ = 0;
  faded_in_ = false;
  GtkWidget* widget = GTK_WIDGET(view_.get());
  tick_ = gtk_widget_add_tick_callback(widget, on_tick, this, nullptr);
  lay_out_waiting_state();
  gtk_widget_queue_draw_area(widget, waiting_area_.x, waiting_area_.y, waiting_area_.width,
                             waiting_area_.height);
  // A screen reader finds the view a busy progress bar with the program's name until the page
  // is there.
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  view_role_ = atk_object_get_role(accessible);
  const char* name = atk_object_get_name(accessible);
  view_name_ = name != nullptr ? name : "";
  atk_object_set_role(accessible, ATK_ROLE_PROGRESS_BAR);
  atk_object_set_name(accessible, kName);
  atk_object_notify_state_change(accessible, ATK_STATE_BUSY, TRUE);
}

void FirstPaintCover::stop_waiting_state() {
  g_clear_handle_id(&waiting_timer_, g_source_remove);
  if (tick_ != 0) gtk_widget_remove_tick_callback(GTK_WIDGET(view_.get()), tick_);
  tick_ = 0;
  if (!waiting_shown_) return;
  waiting_shown_ = false;
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(view_.get()));
  atk_object_notify_state_change(accessible, ATK_STATE_BUSY, FALSE);
  atk_object_set_name(accessible, view_name_.c_str());
  atk_object_set_role(accessible, view_role_);
}

gboolean FirstPaintCover::on_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer self) {
  auto* cover = static_cast<FirstPaintCover*>(self);
  if (cover->waiting_since_us_ == 0) {
    cover->waiting_since_us_ = gdk_frame_clock_get_frame_time(clock);
  }
  // Once it is whole, only the spinner changes.
  const GdkRectangle& area = cover->faded_in_ ? cover->spinner_area_ : cover->waiting_area_;
  gtk_widget_queue_draw_area(widget, area.x, area.y, area.width, area.height);
  return G_SOURCE_CONTINUE;
}

void FirstPaintCover::lay_out_waiting_state() {
  GtkWidget* widget = GTK_WIDGET(view_.get());
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  if (!name_) {
    name_ = adopt_gobject(gtk_widget_create_pango_layout(GTK_WIDGET(window_.get()), kName));
    PangoFontDescription* font = pango_font_description_copy(
        pango_context_get_font_description(pango_layout_get_context(name_.get())));
    const int size = int(pango_font_description_get_size(font) * kNameScale);
    if (pango_font_description_get_size_is_absolute(font)) {
      pango_font_description_set_absolute_size(font, size);
    } else {
      pango_font_description_set_size(font, size);
    }
    pango_font_description_set_weight(font, PANGO_WEIGHT_SEMIBOLD);
    pango_layout_set_font_description(name_.get(), font);
    pango_font_description_free(font);
  }
  int name_width = 0, name_height = 0;
  pango_layout_get_pixel_size(name_.get(), &name_width, &name_height);
  const int spinner = int(std::ceil(2 * kSpinnerRadius + kSpinnerLine)) + 2;
  const int total = kHeart + kHeartToName + name_height + kNameToSpinner + spinner;
  // Whole pixels, so that the heart's pixels fall on the screen's.
  const int top = (height - total) / 2;
  const int centre = width / 2;
  heart_at_ = {centre - kHeart / 2, top};
  name_at_ = {centre - name_width / 2, top + kHeart + kHeartToName};
  spinner_area_ = {centre - spinner / 2, name_at_.y + name_height + kNameToSpinner, spinner,
                   spinner};
  const int block = std::max({int(kHeart), name_width, spinner});
  waiting_area_ = {centre - block / 2 - 1, top - 1, block + 2, total + 2};
}

// The waiting state's own redraws (its fade and its spinner) touch only its area, where the
// engine's drawing is covered anyway: they are drawn here without it. The engine waits up to half a
// second in each of its drawings while its page has nothing to show yet, which would hold the
// program's main loop for as long as the spinner turned. Every other drawing is the engine's, then
// the cover's, as before.
gboolean FirstPaintCover::on_draw_before(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto* cover = static_cast<FirstPaintCover*>(self);
  if (!cover->waiting_shown_) return FALSE;
  cover->lay_out_waiting_state();
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  const GdkRectangle& area = cover->waiting_area_;
  if (x1 < area.x || y1 < area.y || x2 > area.x + area.width || y2 > area.y + area.height) {
    return FALSE;
  }
  on_draw(widget, cr, self);
  return TRUE;
}

// Drawn over the view after the engine's own drawing: the window's background, as the theme
// paints it for the toplevel (dark under a dark theme), and the waiting state in its colours.
gboolean FirstPaintCover::on_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto* cover = static_cast<FirstPaintCover*>(self);
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(cover->window_.get()));
  gtk_render_background(style, cr, 0, 0, gtk_widget_get_allocated_width(widget),
                        gtk_widget_get_allocated_height(widget));
  if (cover->waiting_shown_) cover->draw_waiting_state(cr);
  return FALSE;
}

void FirstPaintCover::draw_waiting_state(cairo_t* cr) {
  GtkWidget* widget = GTK_WIDGET(view_.get());
  lay_out_waiting_state();
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  const int64_t now = clock ? gdk_frame_clock_get_frame_time(clock) : 0;
  const int64_t since = waiting_since_us_ != 0 ? waiting_since_us_ : now;
  const double shown = std::clamp(double(now - since) / kFadeInUs, 0.0, 1.0);
  faded_in_ = shown >= 1.0;

  const int scale = gtk_widget_get_scale_factor(widget);
  if (!heart_ || heart_scale_ != scale) {
    heart_ = heart_surface(scale);
    heart_scale_ = scale;
  }
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window_.get()));
  GdkRGBA colour;
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);

  cairo_save(cr);
  cairo_push_group(cr);
  cairo_set_source_surface(cr, heart_.get(), heart_at_.x, heart_at_.y);
  cairo_paint(cr);
  cairo_move_to(cr, name_at_.x, name_at_.y);
  gdk_cairo_set_source_rgba(cr, &colour);
  pango_cairo_show_layout(cr, name_.get());

  // A quiet spinner: a faint ring with a quarter of it turning once a second.
  const double cx = spinner_area_.x + spinner_area_.width / 2.0;
  const double cy = spinner_area_.y + spinner_area_.height / 2.0;
  cairo_new_path(cr);  // the name's layout leaves its end as the current point
  cairo_set_line_width(cr, kSpinnerLine);
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha * 0.2);
  cairo_arc(cr, cx, cy, kSpinnerRadius, 0, 2 * G_PI);
  cairo_stroke(cr);
  const double turn = 2 * G_PI * double(now % int64_t(kTurnUs)) / kTurnUs;
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha * 0.7);
  cairo_arc(cr, cx, cy, kSpinnerRadius, turn, turn + G_PI / 2);
  cairo_stroke(cr);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, shown);
  cairo_restore(cr);
}

void FirstPaintCover::uncover_soon() {
  g_signal_handlers_disconnect_by_func(view_.get(), reinterpret_cast<gpointer>(on_load_changed),
                                       this);
  // From the paint on, the waiting state never starts.
  g_clear_handle_id(&waiting_timer_, g_source_remove);
  if (!covered_ || reveal_timer_ != 0) return;
  reveal_timer_ = g_timeout_add(
      kFrameArrivalMs,
      [](gpointer self) -> gboolean {
        auto* cover = static_cast<FirstPaintCover*>(self);
        cover->reveal_timer_ = 0;
        cover->uncover();
        return G_SOURCE_REMOVE;
      },
      this);
}

void FirstPaintCover::uncover() {
  if (!covered_) return;
  covered_ = false;
  stop_waiting_state();
  g_clear_handle_id(&reveal_timer_, g_source_remove);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  heart_.reset();
  name_.reset();
  gtk_widget_queue_draw(GTK_WIDGET(view_.get()));
}

void FirstPaintCover::on_painted(GObject* source, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  GObjectPtr<JSCValue> value = adopt_gobject(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error));
  // A cover that has gone cancelled the wait first.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  static_cast<FirstPaintCover*>(self)->uncover_soon();
}

void FirstPaintCover::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* cover = static_cast<FirstPaintCover*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    const std::string_view script = text_of(js::after_first_paint);
    webkit_web_view_call_async_javascript_function(view, script.data(), gssize(script.size()),
                                                   nullptr, kWorld, nullptr,
                                                   cover->cancellable_.get(), on_painted, self);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // A page that never paints content is shown by the engine once it has loaded.
    cover->uncover_soon();
  }
}

}  // namespace velmora::shell
