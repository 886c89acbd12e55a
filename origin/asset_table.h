#pragma once

// The compiled-in assets of the internal origin: absolute paths mapped to Brotli-compressed bytes.
// Entries are decompressed on every read; no decompressed copy is kept.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::origin {

struct AssetEntry {
  std::string_view key;  // begins with "/"
  std::span<const unsigned char> compressed;
};

class AssetTable {
 public:
  explicit AssetTable(std::vector<AssetEntry> entries) : entries_(std::move(entries)) {}

  // The table built into the program: the embedded page under "/index.html".
  static AssetTable embedded();

  // The decompressed bytes of an entry; nothing when the key is absent or the entry is corrupt.
  std::optional<std::string> read(std::string_view key) const;

  const std::vector<AssetEntry>& entries() const { return entries_; }

 private:
  std::vector<AssetEntry> entries_;
};

// Decompresses a Brotli stream in steps of at most 4096 bytes of input and output.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed);

}  // namespace velmora::origin
