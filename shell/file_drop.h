#pragma once

#include <webkit2/webkit2.h>

namespace velmora::shell {

// Files dragged onto the web view from another program are taken by the shell, so the page never
// receives them; every other drag is the engine's.
void keep_drops_from_page(WebKitWebView* view);

}  // namespace velmora::shell
