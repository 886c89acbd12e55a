#include "icon.h"

#include "assets/embedded.h"

namespace velmora::app {

shell::Image default_window_icon() { return {assets::icon_rgba, 32, 32}; }

}  // namespace velmora::app
