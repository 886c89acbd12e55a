/*
 * Turns one key press, a keysym with its held modifiers, into a reload, a step through the history
 * or nothing; it keeps no state, and the caller leaves the key to the view when the result is
 * empty.
 */
#include "shell/history_command.h"

namespace velmora::shell {

namespace {

// X keysyms (X11/keysymdef.h, X11/XF86keysym.h): the toolkit's key values are these.
constexpr unsigned kF5 = 0xffc2;
constexpr unsigned kLowerR = 0x0072;
constexpr unsigned kUpperR = 0x0052;
constexpr unsigned kLeft = 0xff51;
constexpr unsigned kRight = 0xff53;
constexpr unsigned kPadLeft = 0xff96;
constexpr unsigned kPadRight = 0xff98;
constexpr unsigned kBackKey = 0x1008ff26;     // XF86Back
constexpr unsigned kForwardKey = 0x1008ff27;  // XF86Forward
constexpr unsigned kReloadKey = 0x1008ff73;   // XF86Reload
constexpr unsigned kRefreshKey = 0x1008ff29;  // XF86Refresh

}  // namespace

std::optional<HistoryCommand> history_command(unsigned keyval, KeyModifiers m) {
  if (m.shift || m.super) return std::nullopt;
  const bool bare = !m.control && !m.alt;
  switch (keyval) {
    case kF5:
    case kReloadKey:
    case kRefreshKey:
      if (bare) return HistoryCommand::kReload;
      break;
    case kLowerR:
    // Shift was refused above, so the capital arrives here through Caps Lock, which is not among
    // the modifiers.
    case kUpperR:
      if (m.control && !m.alt) return HistoryCommand::kReload;
      break;
    case kLeft:
    // The keypad's arrows have keysyms of their own.
    case kPadLeft:
      if (m.alt && !m.control) return HistoryCommand::kBack;
      break;
    case kRight:
    case kPadRight:
      if (m.alt && !m.control) return HistoryCommand::kForward;
      break;
    case kBackKey:
      if (bare) return HistoryCommand::kBack;
      break;
    case kForwardKey:
      if (bare) return HistoryCommand::kForward;
      break;
    default:
      break;
  }
  // Known keys with the wrong modifiers end here too: Left without Alt breaks out and stays a
  // cursor key.
  return std::nullopt;
}

}  // namespace velmora::shell
