#include "shell/first_frame.h"

namespace velmora::shell {

namespace {

// How long the first load waits for the window's first frame on Wayland at most.
constexpr guint kFirstFrameWaitMs = 200;

}  // namespace

std::unique_ptr<FirstFrameWait> FirstFrameWait::start(GtkWindow* window,
                                                      std::function<void()> ready) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
  if (clock == nullptr) return nullptr;
  return std::unique_ptr<FirstFrameWait>(new FirstFrameWait(window, clock, std::move(ready)));
}

FirstFrameWait::FirstFrameWait(GtkWindow* window, GdkFrameClock* clock, std::function<void()> ready)
    : window_(window), clock_(share_gobject(clock)), ready_(std::move(ready)) {
  handler_ = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), this);
  bound_ = g_timeout_add(kFirstFrameWaitMs, on_overdue, this);
}

FirstFrameWait::~FirstFrameWait() { stop(); }

void FirstFrameWait::stop() {
  if (clock_) g_clear_signal_handler(&handler_, clock_.get());
  clock_.reset();
  g_clear_handle_id(&bound_, g_source_remove);
}

// The owner may release this from `ready`: nothing of it is touched after the call.
void FirstFrameWait::end() {
  stop();
  std::function<void()> ready = std::move(ready_);
  ready_ = nullptr;
  if (ready) ready();
}

void FirstFrameWait::on_after_paint(GdkFrameClock*, gpointer self) {
  auto* wait = static_cast<FirstFrameWait*>(self);
  // The frame's commit is sent before the load blocks the loop.
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(wait->window_)));
  wait->end();
}

gboolean FirstFrameWait::on_overdue(gpointer self) {
  auto* wait = static_cast<FirstFrameWait*>(self);
  wait->bound_ = 0;
  wait->end();
  return G_SOURCE_REMOVE;
}

}  // namespace velmora::shell
