#pragma once

// What Builder::run decides for the whole run, before the toolkit starts, and hands down to the
// application, its engine context and its windows. Nothing below the builder reads the process
// environment for these again.

#include <optional>
#include <string>

namespace velmora::shell {

struct RunSettings {
  bool sandbox = false;                       // the web-process sandbox can work on this machine
  bool automation = false;                    // remote automation was asked for, exactly
  std::optional<std::string> data_directory;  // none without a home: the engine's default
};

}  // namespace velmora::shell
