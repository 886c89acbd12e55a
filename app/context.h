#pragma once

#include "origin/asset_table.h"
#include "shell/config.h"

namespace velmora::app {

// Builds the application context from the compiled-in values. Runs on the context thread; a
// failure (a compiled-in literal that does not parse) is thrown and ends start-up.
shell::AppContext build_context(origin::AssetTable assets);

}  // namespace velmora::app
