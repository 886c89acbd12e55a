#pragma once

// What the fuzz targets share: a property check that stops the run, and the small decoders the
// checks need.

#include <fuzzer/FuzzedDataProvider.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// A violated property is a finding: say which one and abort, so libFuzzer keeps the input.
#define PROPERTY(condition)                                                                     \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "property violated at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                             \
    }                                                                                           \
  } while (0)

namespace velmora::fuzz {

// Bytes as URI text: unreserved characters (and "/" when `keep_slashes`) kept or escaped at the
// fuzzer's choice, everything else escaped, so every byte arrives as it was whatever it is.
inline std::string escaped(FuzzedDataProvider& input, std::string_view bytes, bool keep_slashes) {
  std::string out;
  for (unsigned char c : bytes) {
    const bool unreserved = g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
                            (keep_slashes && c == '/');
    if (unreserved && input.ConsumeBool()) {
      out += static_cast<char>(c);
    } else {
      char escape[4];
      g_snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

// GLib's check refuses NUL bytes, which are well-formed UTF-8; each run between them is checked.
inline bool valid_utf8(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = std::min(text.find('\0', start), text.size());
    if (!g_utf8_validate(text.data() + start, static_cast<gssize>(end - start), nullptr)) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

inline void append_utf8(std::string& out, uint32_t code_point) {
  char buffer[6];
  gint length = g_unichar_to_utf8(code_point, buffer);
  out.append(buffer, static_cast<size_t>(length));
}

// A JavaScript string literal: its decoded value and where it ends.
struct JsLiteral {
  std::string value;
  size_t end = 0;  // just past the closing quote
};

// Reads the string literal that opens at text[start] (a ' or a "), by the language's rules. Nothing
// when the literal is unterminated or holds what the language forbids there: a raw line feed or
// carriage return, or a malformed escape. Code units of lone surrogates are kept as their
// three-byte forms, so the result is the text the engine would see.
inline std::optional<JsLiteral> read_js_literal(std::string_view text, size_t start) {
  if (start >= text.size() || (text[start] != '\'' && text[start] != '"')) return std::nullopt;
  const char quote = text[start];
  auto hex = [&](size_t at, size_t count) -> std::optional<uint32_t> {
    if (at + count > text.size()) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = at; i < at + count; ++i) {
      int digit = g_ascii_xdigit_value(text[i]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
  };
  JsLiteral literal;
  size_t i = start + 1;
  while (i < text.size()) {
    char c = text[i];
    if (c == quote) {
      literal.end = i + 1;
      return literal;
    }
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      literal.value += c;
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    char e = text[i + 1];
    i += 2;
    switch (e) {
      case 'n':
        literal.value += '\n';
        break;
      case 'r':
        literal.value += '\r';
        break;
      case 't':
        literal.value += '\t';
        break;
      case 'b':
        literal.value += '\b';
        break;
      case 'f':
        literal.value += '\f';
        break;
      case 'v':
        literal.value += '\v';
        break;
      case '0':
        if (i < text.size() && g_ascii_isdigit(text[i])) return std::nullopt;
        literal.value += '\0';
        break;
      case 'x': {
        auto value = hex(i, 2);
        if (!value) return std::nullopt;
        append_utf8(literal.value, *value);
        i += 2;
        break;
      }
      case 'u': {
        std::optional<uint32_t> value;
        if (i < text.size() && text[i] == '{') {
          size_t close = text.find('}', i);
          if (close == std::string_view::npos || close == i + 1 || close - i - 1 > 6) {
            return std::nullopt;
          }
          value = hex(i + 1, close - i - 1);
          if (!value || *value > 0x10FFFF) return std::nullopt;
          i = close + 1;
        } else {
          value = hex(i, 4);
          if (!value) return std::nullopt;
          i += 4;
        }
        append_utf8(literal.value, *value);
        break;
      }
      case '\n':
        break;  // a line continuation adds nothing
      case '\r':
        if (i < text.size() && text[i] == '\n') ++i;
        break;
      default:
        if (g_ascii_isdigit(e)) return std::nullopt;  // legacy octal escapes
        literal.value += e;
    }
  }
  return std::nullopt;
}

}  // namespace velmora::fuzz
