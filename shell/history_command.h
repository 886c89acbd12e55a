#pragma once

// The keys a member expects to reload and to go back and forward, as in the desktop's own
// applications and every browser: F5, Ctrl+R and the keyboard's Reload key reload; Alt+Left and
// Alt+Right, and the keyboard's Back and Forward keys, step through the history. Nothing else: no
// zoom, no new window, no address bar.

#include <optional>

namespace velmora::shell {

enum class HistoryCommand { kReload, kBack, kForward };

// The modifiers that decide a command; any other held with them (Shift, Super) means another
// shortcut, which is the page's.
struct KeyModifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
};

// `keyval` is the key's X keysym as the toolkit reports it (lower and upper case letters alike).
std::optional<HistoryCommand> history_command(unsigned keyval, KeyModifiers modifiers);

}  // namespace velmora::shell
