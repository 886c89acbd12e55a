#pragma once

// The per-run secret that every invoke message must carry: 16 random bytes in Z85. It is written
// only into the bridge scripts of each page; it is never logged, shown or stored.

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmora::bridge {

class InvokeKey {
 public:
  // Draws 16 bytes from the operating system's random source.
  static Result<InvokeKey> generate();

  // Builds a key from known text; for tests.
  static InvokeKey from_text(std::string text) { return InvokeKey(std::move(text)); }

  // Compares in time that depends only on the lengths, so a page cannot guess the key piecewise.
  bool matches(std::string_view candidate) const;

  // Only for filling the bridge scripts.
  const std::string& text() const { return text_; }

 private:
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace velmora::bridge
