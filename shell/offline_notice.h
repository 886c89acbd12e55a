#pragma once

// The program's own notice in place of the engine's error page when a page cannot be reached for a
// reason of the network, and the way back: the page is loaded again when the network monitor says
// the network is back, and on a timer, so a server that returns without a network change is
// noticed too.

#include <webkit2/webkit2.h>

#include "origin/asset_table.h"

namespace velmora::shell {

// Attaches to a web view for its whole life. The notice is read from the asset table only when a
// load fails.
void attach_offline_notice(WebKitWebView* view, origin::AssetTable assets);

}  // namespace velmora::shell
