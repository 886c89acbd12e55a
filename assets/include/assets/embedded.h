#pragma once

// Data generated at build time from the files in assets/.

#include <span>

namespace velmora::assets {

// The window icon at 32, 64, 128 and 256 pixels square: RGBA, 8 bits per channel, top row first,
// rows packed.
extern const std::span<const unsigned char> icon32_rgba;
extern const std::span<const unsigned char> icon64_rgba;
extern const std::span<const unsigned char> icon128_rgba;
extern const std::span<const unsigned char> icon256_rgba;

// assets/index.html, Brotli-compressed.
extern const std::span<const unsigned char> index_html_br;

// assets/emoji.css with the emoji presentation ranges filled in.
extern const std::span<const unsigned char> emoji_css;

}  // namespace velmora::assets
