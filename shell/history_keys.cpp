#include "shell/history_keys.h"

#include "shell/history_command.h"

namespace velmora::shell {

HistoryKeys::HistoryKeys(WebKitWebView* view, PageRecovery& recovery)
    : view_(view), recovery_(recovery) {
  // Before the view's own handling, as a browser's keys are: the engine takes Alt+Left and
  // Alt+Right as plain scrolling keys of the page, so they would never come back unhandled.
  handler_ = g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), this);
}

HistoryKeys::~HistoryKeys() { g_signal_handler_disconnect(view_, handler_); }

gboolean HistoryKeys::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<HistoryKeys*>(data);
  const auto state = GdkModifierType(event->state);
  auto command =
      history_command(event->keyval, {.control = (state & GDK_CONTROL_MASK) != 0,
                                      .alt = (state & GDK_MOD1_MASK) != 0,
                                      .shift = (state & GDK_SHIFT_MASK) != 0,
                                      .super = (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0});
  if (!command) return FALSE;
  switch (*command) {
    case HistoryCommand::kReload:
      self->recovery_.reload();
      break;
    case HistoryCommand::kBack:
      self->recovery_.go(true);
      break;
    case HistoryCommand::kForward:
      self->recovery_.go(false);
      break;
  }
  return TRUE;
}

}  // namespace velmora::shell
