#pragma once

#include "shell/config.h"

namespace velmora::app {

// The heart icon, 32 x 32 RGBA over the generated pixels (borrowed, never copied).
shell::Image default_window_icon();

}  // namespace velmora::app
