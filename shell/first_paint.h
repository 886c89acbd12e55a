#pragma once

// Until a web view's first page has something to show, the view is filled with the desktop's own
// window background instead of the engine's white: on a dark desktop a slow first page would
// otherwise flash white for as long as it is awaited.

#include <webkit2/webkit2.h>

namespace velmora::shell {

// Fills `view` with the theme's window background, following light and dark, until its first page
// commits; from then on the view has the engine's own background again. The engine keeps showing
// what the view showed until the committed page first paints, so the page's own paint is the first
// thing that differs. For a view whose window definition names no background colour of its own.
void cover_until_first_paint(WebKitWebView* view);

}  // namespace velmora::shell
