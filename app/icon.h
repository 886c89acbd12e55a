#pragma once

#include <vector>

#include "shell/shell_context.h"

namespace velmora::app {

// The heart icon, 32 x 32 RGBA over the generated pixels (borrowed, never copied).
shell::Image default_window_icon();

// The same heart at 64, 128 and 256 pixels square, for scaled screens and large task bars.
std::vector<shell::Image> larger_window_icons();

}  // namespace velmora::app
