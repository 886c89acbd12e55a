/*
 * Fills a 16-byte buffer from the system's random source, encodes it as 20 characters of Z85 and
 * keeps that text as the key, which candidates are later compared with as text.
 */
#include "bridge/invoke_key.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "bridge/z85.h"

namespace velmora::bridge {

Result<InvokeKey> InvokeKey::generate() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    // A call may deliver fewer bytes than asked, so each pass requests only the rest.
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("random source failed: ") + std::strerror(errno)};
    }
    filled += static_cast<size_t>(got);
  }
  // Sixteen is a multiple of 4, so the encoder returns a value and the dereference below holds.
  auto text = z85_encode(bytes);
  return InvokeKey(std::move(*text));
}

bool InvokeKey::matches(std::string_view candidate) const {
  if (candidate.size() != text_.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < text_.size(); ++i) {
    difference |= static_cast<unsigned char>(text_[i] ^ candidate[i]);
  }
  return difference == 0;
}

}  // namespace velmora::bridge
