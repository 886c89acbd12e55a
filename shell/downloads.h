#pragma once

// Where saved files go: the user's download directory, under the name the site suggests made safe
// and, when that name is taken, the first free "name (n).ext". An existing file is never
// overwritten, and there is no dialog and no progress display.

#include <webkit2/webkit2.h>

namespace velmora::shell {

// Handles every download of the context for its whole life.
void attach_downloads(WebKitWebContext* context);

}  // namespace velmora::shell
