#pragma once

// The file name a download is saved under: what the page or the server suggests, reduced to a
// name that stays in the download directory and replaces nothing that is there.

#include <functional>
#include <string>
#include <string_view>

namespace velmora::shell {

// Bytes: the common file system limit of 255, less the suffix of the part file the engine writes
// beside the name until the download is complete (".wkdownload"); a longer name fails to save.
inline constexpr size_t kLongestDownloadName = 255 - 11;

// The suggestion reduced to a base name: only what follows the last '/' or '\\', without control
// bytes, with ill-formed UTF-8 replaced by U+FFFD, without leading dots and surrounding spaces, and
// at most kLongestDownloadName bytes (cut at a character boundary, keeping the extension). A
// suggestion that leaves nothing usable becomes "download".
std::string safe_download_name(std::string_view suggested);

// The n-th alternative to a name: "photo.jpg" gives "photo (1).jpg", "archive.tar.gz" gives
// "archive (1).tar.gz". The name is made safe first, and the result is as well.
std::string numbered_download_name(std::string_view safe_name, unsigned n);

// `directory` joined with the safe name, or with its first numbered alternative for which
// `exists` is false.
std::string free_download_path(const std::string& directory, std::string_view suggested,
                               const std::function<bool(const std::string& path)>& exists);

}  // namespace velmora::shell
