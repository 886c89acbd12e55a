#pragma once

// Z85, the printable encoding of ZeroMQ RFC 32: every 4 bytes become 5 characters.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bridge {

// The input length must be a multiple of 4; otherwise nothing is returned.
std::optional<std::string> z85_encode(std::span<const uint8_t> bytes);

// The input length must be a multiple of 5 and use only the Z85 alphabet.
std::optional<std::vector<uint8_t>> z85_decode(std::string_view text);

}  // namespace velmora::bridge
