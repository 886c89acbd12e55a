#pragma once

#include <webkit2/webkit2.h>

namespace velmora::shell {

// Adds the user style sheet that draws emoji-presentation characters from the colour emoji font in
// the default family, below every style of the page's own.
void add_emoji_style(WebKitUserContentManager* content);

}  // namespace velmora::shell
