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

// assets/notice.html: the document of the notices, with {{name}} where the shell fills in a text.
extern const std::span<const unsigned char> notice_html;
// The heart of the window icon at 128 pixels square, as a PNG file, for the notices.
extern const std::span<const unsigned char> notice_icon_png;
// assets/emoji.css with the emoji presentation ranges filled in.
extern const std::span<const unsigned char> emoji_css;

}  // namespace velmora::assets
