/*
 * Pairs embedded pixel arrays with their width and height, which must match the data: 32 x 32 x 4
 * is 4096 bytes.
 */
#include "app/icon.h"

#include "assets/embedded.h"

namespace velmora::app {

shell::Image default_window_icon() { return {assets::icon32_rgba, 32, 32}; }

std::vector<shell::Image> larger_window_icons() {
  return {{assets::icon64_rgba, 64, 64},
          {assets::icon128_rgba, 128, 128},
          {assets::icon256_rgba, 256, 256}};
}

}  // namespace velmora::app
