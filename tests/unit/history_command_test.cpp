// The keys that reload and step through the history, and the many that do not.

#include "shell/history_command.h"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

// The modifiers have to match exactly: Alt+Left goes back, but adding Shift, Control or Super to
// it gives no command, and F5 with Shift or Control gives none either.
TEST(HistoryCommand, TheKeysAMemberExpectsAndNoOthers) {
  using enum HistoryCommand;
  // Designated initialisers must follow the order in which KeyModifiers declares its fields, and
  // the fields not named keep their defaults.
  const KeyModifiers none, ctrl{.control = true}, alt{.alt = true}, shift{.shift = true},
      ctrl_alt{.control = true, .alt = true}, ctrl_shift{.control = true, .shift = true},
      alt_shift{.alt = true, .shift = true}, super_alt{.alt = true, .super = true};
  struct Case {
    const char* what;
    unsigned keyval;
    KeyModifiers modifiers;
    std::optional<HistoryCommand> command;
  };
  // Caps Lock changes the keyval of a letter without setting the shift modifier, so 0x52 with
  // Control alone still reloads, while the same 0x52 with Control and Shift does not. The keypad
  // arrows have keyvals of their own, 0xff96 and 0xff98, and need their own rows beside 0xff51 and
  // 0xff53.
  const Case cases[] = {
      {"F5", 0xffc2, none, kReload},
      {"Ctrl+r", 0x72, ctrl, kReload},
      {"Ctrl+R (Caps Lock)", 0x52, ctrl, kReload},
      {"the Reload key", 0x1008ff73, none, kReload},
      {"the Refresh key", 0x1008ff29, none, kReload},
      {"Alt+Left", 0xff51, alt, kBack},
      {"Alt+Right", 0xff53, alt, kForward},
      {"Alt+Left of the keypad", 0xff96, alt, kBack},
      {"Alt+Right of the keypad", 0xff98, alt, kForward},
      {"the Back key", 0x1008ff26, none, kBack},
      {"the Forward key", 0x1008ff27, none, kForward},
      // The page's, or nobody's.
      {"r alone (typing)", 0x72, none, std::nullopt},
      {"Left alone (the caret)", 0xff51, none, std::nullopt},
      {"Ctrl+Left (a word back)", 0xff51, ctrl, std::nullopt},
      {"Shift+Alt+Left (a selection)", 0xff51, alt_shift, std::nullopt},
      {"Super+Alt+Left (the desktop's)", 0xff51, super_alt, std::nullopt},
      {"Ctrl+Alt+Left (a workspace)", 0xff51, ctrl_alt, std::nullopt},
      {"Shift+F5", 0xffc2, shift, std::nullopt},
      {"Ctrl+F5", 0xffc2, ctrl, std::nullopt},
      {"Ctrl+Shift+R", 0x52, ctrl_shift, std::nullopt},
      {"Alt+r", 0x72, alt, std::nullopt},
      {"BackSpace", 0xff08, none, std::nullopt},
      {"Ctrl+plus (zoom)", 0x2b, ctrl, std::nullopt},
      {"Ctrl+n (a new window)", 0x6e, ctrl, std::nullopt},
      {"Ctrl+l (an address bar)", 0x6c, ctrl, std::nullopt},
  };
  // The row's description is printed on a mismatch, since the keyval alone would not identify it.
  for (const auto& c : cases)
    EXPECT_EQ(history_command(c.keyval, c.modifiers), c.command) << c.what;
}

}  // namespace
}  // namespace velmora::shell
