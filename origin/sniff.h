#pragma once

// Recognises a body's media type from its first bytes, for assets whose name says too little.

#include <optional>
#include <string_view>

namespace velmora::origin {

// True for text that opens, after leading white space, with one of the usual first tags of an
// HTML document followed by ">" or a space.
bool looks_like_html(std::string_view bytes);

// The media type the leading bytes announce, or nothing when they announce none.
std::optional<std::string_view> sniff(std::string_view bytes);

}  // namespace velmora::origin
