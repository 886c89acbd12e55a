#pragma once

// A Wayland compositor shows nothing of a window until its first frame is committed, which GTK
// does on the main loop after the compositor's first configure: a load that blocks the loop waits
// for that frame, or a moment at most.

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "base/gobject_ptr.h"

namespace velmora::shell {

class FirstFrameWait {
 public:
  // Calls `ready` once, on the main loop, after the shown window's first frame has been sent or
  // after the bound. Null when the window has no frame clock to wait on (`ready` is not called).
  // Released first, it calls nothing and leaves nothing connected.
  static std::unique_ptr<FirstFrameWait> start(GtkWindow* window, std::function<void()> ready);
  ~FirstFrameWait();
  FirstFrameWait(const FirstFrameWait&) = delete;
  FirstFrameWait& operator=(const FirstFrameWait&) = delete;

 private:
  FirstFrameWait(GtkWindow* window, GdkFrameClock* clock, std::function<void()> ready);
  static void on_after_paint(GdkFrameClock* clock, gpointer self);
  static gboolean on_overdue(gpointer self);
  void stop();
  void end();

  GtkWindow* window_;  // outlives this
  GObjectPtr<GdkFrameClock> clock_;
  std::function<void()> ready_;
  gulong handler_ = 0;
  guint bound_ = 0;
};

}  // namespace velmora::shell
