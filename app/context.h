#pragma once

// The application context: built once on the context thread, then handed to the shell.

#include <memory>
#include <optional>
#include <vector>

#include "app/manifest.h"
#include "bridge/access.h"
#include "origin/asset_table.h"
#include "shell/shell_context.h"

namespace velmora::app {

struct AppContext {
  Manifest manifest;
  std::optional<shell::Image> default_window_icon;
  std::vector<shell::Image> larger_window_icons;
  origin::AssetTable assets;
  std::unique_ptr<bridge::AccessAuthority> authority;
};

// Builds the application context from the compiled-in values. Runs on the context thread; a
// failure (a compiled-in literal that does not parse) is thrown and ends start-up.
AppContext build_context(origin::AssetTable assets);

// The context as the shell takes it over: everything it reads, moved.
shell::ShellContext shell_context(AppContext context);

}  // namespace velmora::app
