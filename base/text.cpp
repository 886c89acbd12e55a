/*
 * Decodes percent escapes, repairs UTF-8, tests HTTP tokens and changes ASCII case. Request text
 * goes through percent_decode, whose result can be arbitrary bytes, and then through utf8_lossy,
 * which makes it valid UTF-8. That order matters, since the bytes of one character may be spread
 * over several escapes. The character tests and case changes use GLib's ASCII functions, so the
 * locale has no effect on them.
 */
#include "base/text.h"

#include <glib.h>

#include "base/gobject_ptr.h"

namespace velmora {

std::string percent_decode_lossy(std::string_view text) { return utf8_lossy(percent_decode(text)); }

namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

// Expects text[i] to be the percent sign. The bound keeps both digits inside the text, so a final
// "%4" is no escape.
bool is_escape_at(std::string_view text, size_t i) {
  return i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) && g_ascii_isxdigit(text[i + 2]);
}

}  // namespace

bool is_token_char(char c) {
  return g_ascii_isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_http_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

std::string percent_decode(std::string_view text) {
  // GLib refuses text with a stray "%"; escaping those first keeps them literal instead.
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    escaped += text[i];
    // "100%" becomes "100%25" here, which GLib decodes back to "100%"; "%41" is left alone and
    // decodes to "A".
    if (text[i] == '%' && !is_escape_at(text, i)) escaped += "25";
  }
  GBytesPtr decoded(
      g_uri_unescape_bytes(escaped.data(), static_cast<gssize>(escaped.size()), nullptr, nullptr));
  if (!decoded) return std::string(text);
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(decoded.get(), &size));
  return std::string(data, size);
}

std::string utf8_lossy(std::string_view bytes) {
  // Each maximal prefix of a well-formed sequence that breaks off becomes one U+FFFD.
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += bytes[i++];
      continue;
    }
    // Stays 0 for bytes that cannot lead a sequence (80 to C1, F5 to FF), which are then replaced
    // one by one.
    size_t trail = 0;
    unsigned char low = 0x80, high = 0xbf;  // the range of the first trailing byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      trail = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      trail = 2;
      if (lead == 0xe0) low = 0xa0;   // overlong
      if (lead == 0xed) high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      trail = 3;
      if (lead == 0xf0) low = 0x90;   // overlong
      if (lead == 0xf4) high = 0x8f;  // beyond U+10FFFF
    }
    // Starting past the lead makes every round consume at least one byte. For E2 82 41 the scan
    // stops at 41 with one of two trailing bytes seen: a single U+FFFD replaces E2 82, and 41 is
    // read next as "A".
    size_t end = i + 1;
    size_t seen = 0;
    while (seen < trail && end < bytes.size()) {
      auto byte = static_cast<unsigned char>(bytes[end]);
      if (byte < (seen == 0 ? low : 0x80) || byte > (seen == 0 ? high : 0xbf)) break;
      ++end;
      ++seen;
    }
    if (trail != 0 && seen == trail) {
      out.append(bytes.substr(i, end - i));
    } else {
      out += kReplacement;
    }
    i = end;
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_toupper(c);
  return out;
}

}  // namespace velmora
