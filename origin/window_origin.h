#pragma once

#include <string>
#include <string_view>

namespace velmora::origin {

// The origin of the URL a web view was created with: scheme "://" host, with ":" port only for a
// port that is not the scheme's default; "null" for data URLs, URLs without a host and text that
// is not a URL.
std::string window_origin(std::string_view url);

}  // namespace velmora::origin
