#pragma once

// Small asset tables for the internal origin's tests, compressed at run time so each case can say
// exactly which bytes sit under which key.

#include <brotli/encode.h>

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "origin/asset_table.h"

namespace velmora::origin::testing {

inline std::vector<unsigned char> brotli_compress(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  bool ok = BrotliEncoderCompress(
                BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()) == BROTLI_TRUE;
  out.resize(ok ? size : 0);
  return out;
}

// Owns the keys and stored bytes the table's entries point into.
class TableFixture {
 public:
  // Stores the text compressed under the key.
  TableFixture& add(std::string key, std::string_view text) {
    return add_raw(std::move(key), brotli_compress(text));
  }

  // Stores the bytes as they are, for entries that are not valid streams.
  TableFixture& add_raw(std::string key, std::vector<unsigned char> bytes) {
    keys_.push_back(std::move(key));
    bytes_.push_back(std::move(bytes));
    return *this;
  }

  AssetTable table() const {
    std::vector<AssetEntry> entries;
    for (size_t i = 0; i < keys_.size(); ++i) entries.push_back({keys_[i], bytes_[i]});
    return AssetTable(std::move(entries));
  }

 private:
  // Deques keep the elements in place as more are added.
  std::deque<std::string> keys_;
  std::deque<std::vector<unsigned char>> bytes_;
};

}  // namespace velmora::origin::testing
