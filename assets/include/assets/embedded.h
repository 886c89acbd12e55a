#pragma once

// Data generated at build time from the files in assets/.

#include <span>

namespace velmora::assets {

// The 32 x 32 window icon: RGBA, 8 bits per channel, top row first, rows packed.
extern const std::span<const unsigned char> icon_rgba;

// assets/index.html, Brotli-compressed.
extern const std::span<const unsigned char> index_html_br;

}  // namespace velmora::assets
