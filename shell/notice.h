#pragma once

// The documents the window shows in place of a page it cannot show: the internal origin's page,
// declared to follow the desktop's appearance (dark background and light text when it is dark).

#include <string>
#include <string_view>

namespace velmora::shell {

// `page` with a colour-scheme declaration added right after its character-set declaration (or at
// the start of its head when it has none); everything else is kept as it is.
std::string notice_document(std::string_view page);

// The same, with the text of its first paragraph replaced by `text` (HTML-escaped).
std::string notice_document(std::string_view page, std::string_view text);

}  // namespace velmora::shell
