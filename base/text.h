#pragma once

// Text helpers for what pages send and the schemes answer: percent-decoding, lossy UTF-8, HTTP
// tokens, header lists.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// Response headers in the order they are sent, as both schemes answer with them.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Percent-decodes text; a "%" that starts no valid escape stays as it is.
std::string percent_decode(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD: each maximal prefix of a
// well-formed sequence that breaks off becomes one.
std::string utf8_lossy(std::string_view bytes);

// Percent-decodes and reads the result as UTF-8, replacing invalid sequences with U+FFFD: what a
// request path means as text.
std::string percent_decode_lossy(std::string_view text);

// HTTP token characters (RFC 9110), and a non-empty run of them.
bool is_token_char(char c);
bool is_http_token(std::string_view text);

// Embedded data (a file compiled into the program) read as the text it is.
inline std::string_view text_of(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ASCII letters in lower or upper case; every other byte as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace velmora
