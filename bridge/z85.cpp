/*
 * Treats every 4 bytes as one big-endian 32-bit number and writes it as five base-85 digits;
 * decoding reverses this through a table derived from the same alphabet.
 */
#include "bridge/z85.h"

#include <array>

namespace velmora::bridge {

namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

constexpr std::array<int8_t, 256> make_decoder() {
  std::array<int8_t, 256> table{};
  // Zero is a valid digit, so characters outside the alphabet need -1 as their mark.
  for (auto& entry : table) entry = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<uint8_t>(kAlphabet[i])] = int8_t(i);
  return table;
}
constexpr auto kDecoder = make_decoder();

}  // namespace

std::optional<std::string> z85_encode(std::span<const uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t value = uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 |
                     uint32_t(bytes[i + 2]) << 8 | uint32_t(bytes[i + 3]);
    char block[5];
    // Remainders come out lowest digit first, so the block is filled from the right: bytes 0, 0,
    // 1, 0 make 256, which is 3 * 85 + 1 and gives "00031".
    for (int k = 4; k >= 0; --k) {
      block[k] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(block, 5);
  }
  return out;
}

std::optional<std::vector<uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (size_t i = 0; i < text.size(); i += 5) {
    uint64_t value = 0;
    for (size_t k = 0; k < 5; ++k) {
      int digit = kDecoder[static_cast<uint8_t>(text[i + k])];
      if (digit < 0) return std::nullopt;
      value = value * 85 + uint64_t(digit);
    }
    // Five digits reach 4437053124, more than 32 bits hold, so a block such as "#####" is refused.
    if (value > UINT32_MAX) return std::nullopt;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
  }
  return out;
}

}  // namespace velmora::bridge
