#pragma once

#include "shell/rendering.h"

namespace velmora::shell {

// The engine's own processes find the display through the environment; after --display they must
// use the one the toolkit opened, not the one the environment named.
void export_display();

// The protocol of the display the toolkit opened.
DisplayProtocol display_protocol();

}  // namespace velmora::shell
