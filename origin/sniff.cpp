/*
 * Guesses a media type from content alone, in two stages. sniff() first walks a table of exact
 * byte signatures at fixed offsets, where the first full match wins, and only then tries
 * looks_like_html(), which skips leading white space and ignores ASCII case. Nothing here keeps
 * state, and the types returned are views of string literals, so they outlive the input.
 */
#include "origin/sniff.h"

#include <glib.h>

#include <array>

namespace velmora::origin {

namespace {

using namespace std::string_view_literals;

// Compared without regard to ASCII case, so they are written in upper case.
constexpr std::array kHtmlPrefixes = {
    "<!DOCTYPE HTML"sv,
    "<HTML"sv,
    "<HEAD"sv,
    "<SCRIPT"sv,
    "<IFRAME"sv,
    "<H1"sv,
    "<DIV"sv,
    "<FONT"sv,
    "<TABLE"sv,
    "<A"sv,
    "<STYLE"sv,
    "<TITLE"sv,
    "<B"sv,
    "<BODY"sv,
    "<BR"sv,
    "<P"sv,
    "<!--"sv,
};

// A run of bytes expected at a fixed offset; a signature holds up to two of them.
struct Magic {
  size_t offset = 0;
  std::string_view bytes;
};

// Every part given must match. A part left out of the initialiser is an empty run, which matches()
// skips.
struct Signature {
  std::string_view media_type;
  std::array<Magic, 2> parts;
};

// The ELF literal is split in two because a hex escape takes in every hex digit after it, and E is
// one.
constexpr std::array kSignatures = {
    Signature{"image/png", {{{0, "\x89PNG\r\n\x1a\n"sv}}}},
    Signature{"image/jpeg", {{{0, "\xff\xd8\xff"sv}}}},
    Signature{"image/gif", {{{0, "GIF87a"sv}}}},
    Signature{"image/gif", {{{0, "GIF89a"sv}}}},
    Signature{"image/webp", {{{0, "RIFF"sv}, {8, "WEBP"sv}}}},
    Signature{"application/pdf", {{{0, "%PDF-"sv}}}},
    Signature{"application/zip", {{{0, "PK\x03\x04"sv}}}},
    Signature{"application/gzip", {{{0, "\x1f\x8b"sv}}}},
    Signature{"font/woff", {{{0, "wOFF"sv}}}},
    Signature{"font/woff2", {{{0, "wOF2"sv}}}},
    Signature{"audio/mpeg", {{{0, "ID3"sv}}}},
    Signature{"audio/mpeg", {{{0, "\xff\xfb"sv}}}},
    Signature{"audio/mpeg", {{{0, "\xff\xf3"sv}}}},
    Signature{"audio/mpeg", {{{0, "\xff\xf2"sv}}}},
    Signature{"audio/ogg", {{{0, "OggS"sv}}}},
    Signature{"video/mp4", {{{4, "ftyp"sv}}}},
    Signature{"application/x-executable",
              {{{0,
                 "\x7f"
                 "ELF"sv}}}},
    Signature{"application/xml", {{{0, "<?xml"sv}}}},
    Signature{"application/x-shellscript", {{{0, "#!"sv}}}},
};

bool matches(std::string_view bytes, const Signature& signature) {
  for (const Magic& part : signature.parts) {
    if (part.bytes.empty()) continue;
    // Must come before substr, which throws when the offset lies past the end. WebP needs 8 + 4 =
    // 12 bytes, so a shorter RIFF body fails here.
    if (bytes.size() < part.offset + part.bytes.size()) return false;
    if (bytes.substr(part.offset, part.bytes.size()) != part.bytes) return false;
  }
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (size_t i = 0; i < upper_prefix.size(); ++i) {
    if (g_ascii_toupper(text[i]) != upper_prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool looks_like_html(std::string_view bytes) {
  size_t start = bytes.find_first_not_of("\t\n\f\r "sv);
  // Empty or all-blank input has no first tag to test.
  if (start == std::string_view::npos) return false;
  std::string_view text = bytes.substr(start);
  // A prefix counts only with a tag-ending character after it, so "<B" does not hide "<BR>".
  for (std::string_view prefix : kHtmlPrefixes) {
    // Text that ends with the prefix has no character after it to read. For "<!DOCTYPE html>" the
    // prefix takes 14 characters and the one at index 14 is ">", so it counts; "<!--x" does not.
    if (!starts_with_ignoring_case(text, prefix) || text.size() == prefix.size()) continue;
    char next = text[prefix.size()];
    if (next == '>' || next == ' ') return true;
  }
  return false;
}

std::optional<std::string_view> sniff(std::string_view bytes) {
  for (const Signature& signature : kSignatures) {
    if (matches(bytes, signature)) return signature.media_type;
  }
  // Tried last, so a body whose first bytes are "<?xml" is reported as application/xml even when
  // an HTML tag follows.
  if (looks_like_html(bytes)) return "text/html"sv;
  return std::nullopt;
}

}  // namespace velmora::origin
