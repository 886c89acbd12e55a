#pragma once

namespace velmora::shell {

// The engine's own processes find the display through the environment; after --display they must
// use the one the toolkit opened, not the one the environment named.
void export_display();

}  // namespace velmora::shell
