#pragma once

// The cookie jar the engine reads and writes, a text file of one cookie a line (the cookies.txt
// form): checking it before the engine gets it, and setting a damaged one right without losing
// its bytes.

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmora::shell {

// Bytes of a cookie's name and value together that every user agent keeps, so a service may set
// that much. Its line holds the domain, path and flags besides, so a line has room for more.
inline constexpr size_t kLongestCookie = 4096;
inline constexpr size_t kLongestCookieLine = 8192;  // bytes, without the line ending

// A cookie line without its line ending: at most kLongestCookieLine bytes, no control byte but the
// tabs between its seven fields: domain (non-empty, no spaces, optionally after "#HttpOnly_"),
// TRUE/FALSE for subdomains, a path starting with '/', TRUE/FALSE for secure, the expiry in
// decimal (at most 20 digits, within 64 bits), the name and the value (not both empty, at most
// kLongestCookie bytes together), and optionally the same-site policy (None, Lax or Strict) the
// engine writes as an eighth field.
bool valid_cookie_line(std::string_view line);

enum class CookieLine { kBlank, kComment, kCookie, kDamaged };

// A line without its '\n'. One trailing '\r' is taken as part of a CRLF line ending, as the engine
// reads it, and is no damage. Blank lines hold only spaces and tabs; comments start with '#' but
// not with "#HttpOnly_", and are damaged when too long or holding a NUL or a '\r' (the engine ends
// a line at either, so what follows would be read as a cookie).
CookieLine classify_cookie_line(std::string_view line);

struct CookieFileCheck {
  bool damaged = false;
  std::string repaired;  // the blank, comment and cookie lines, each ending with '\n'
};

// Damaged when a line is, or when the content does not end with '\n' (the engine appends cookies,
// and the next one would run into the last line). An empty file is intact.
CookieFileCheck check_cookie_file(std::string_view content);

// `directory` + "/cookies.damaged-" + the UTC time of `now` (20261217T062159Z), with "-1", "-2", …
// appended while `exists` says the name is taken.
std::string damaged_copy_name(std::string_view directory, std::time_t now,
                              const std::function<bool(const std::string&)>& exists);

// The start-up check of directory/kCookieFile. Nothing when there is no file or the file is
// intact (it is then left untouched). A damaged file is kept under damaged_copy_name (0600,
// never overwriting) and replaced atomically by its repaired content; the result is then the
// notice for standard error. Anything but a regular file at the path, a symbolic link included,
// is an error naming the path. In a directory that cannot be saved to (`saveable` false, which
// the caller has said), a repair that cannot be written leaves the file as it is and says nothing
// more: nothing the engine writes there would last either.
Result<std::optional<std::string>> prepare_cookie_file(const std::string& directory,
                                                       bool saveable = true);

}  // namespace velmora::shell
