#pragma once

// What Builder::run decides for the whole run, before the toolkit starts, and hands down to the
// application, its engine context and its windows. Nothing below the builder reads the process
// environment for these again.

#include <optional>
#include <string>
#include <vector>

#include "shell/catalogue.h"
#include "shell/recovery/recovery_policy.h"

namespace velmora::shell {

// The display the toolkit opened, decided once it has: what differs between the two is asked of
// this, never of the display again.
enum class Platform { kX11, kWayland };

struct RunSettings {
  bool sandbox = false;                       // the web-process sandbox can work on this machine
  bool automation = false;                    // remote automation was asked for, exactly
  std::optional<std::string> data_directory;  // none without a home: the engine's default
  Platform platform = Platform::kX11;
  // The user's languages, best first (BCP 47): for pages, the spell checker and the program's
  // texts.
  std::vector<std::string> languages;
  // The program's texts in the first of those languages it has, chosen once.
  Catalogue catalogue;
  // The recovery's delays: the back-off of a page's attempts after failed loads and crashes, and
  // the bound on a load that receives nothing.
  RecoverySchedule recovery;
  // A web process that takes more is ended (and brought back like any crashed page).
  unsigned web_memory_limit_mb = 0;
  // The first page's host is looked up while the engine and the window start.
  bool resolve_early = true;
};

}  // namespace velmora::shell
