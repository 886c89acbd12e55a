/*
 * Looks up an asset by its exact key and decompresses it into a new string. The decoder is fed in
 * slices, and its result after each slice decides whether to go on, finish or give up. Output
 * gathered before a failure is discarded.
 */
#include "origin/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "assets/embedded.h"

namespace velmora::origin {

namespace {
// Sizes both the input slice and the output buffer on the stack.
constexpr size_t kStep = 4096;
}

AssetTable AssetTable::embedded() { return AssetTable({{"/index.html", assets::index_html_br}}); }

std::optional<std::string> AssetTable::read(std::string_view key) const {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const AssetEntry& entry) { return entry.key == key; });
  if (it == entries_.end()) return std::nullopt;
  return brotli_decompress(it->compressed);
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  // The deleter frees the decoder on every return path below.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string out;
  size_t offset = 0;
  unsigned char buffer[kStep];
  for (;;) {
    // The slice may be empty once all input is consumed; the loop still runs to drain output the
    // decoder holds back.
    size_t available_in = std::min(kStep, compressed.size() - offset);
    const uint8_t* next_in = compressed.data() + offset;
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder may stop short of the slice's end when the buffer is full, so the offset follows
    // what it consumed, and the rest is offered again.
    offset = static_cast<size_t>(next_in - compressed.data());
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after the end of the stream mean the entry is not what was stored.
        if (offset != compressed.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offset >= compressed.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace velmora::origin
