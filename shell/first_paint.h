#pragma once

// Until a web view's first page has painted, the window's own background, the desktop's (dark on a
// dark desktop), is drawn over the view: the engine fills a view that has nothing to show yet with
// its white, so a slow first page flashed white for as long as it was awaited.

#include <webkit2/webkit2.h>

namespace velmora::shell {

// Covers `view` with the window's background until its first page has painted: its first contentful
// paint, or the end of its load for a page that never paints content (the engine shows it then), or
// a failed load's own page. The view's background stays the engine's own throughout; the view is
// shown, laid out and visible to its page as before.
void cover_until_first_paint(WebKitWebView* view);

}  // namespace velmora::shell
