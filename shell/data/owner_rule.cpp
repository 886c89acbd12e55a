/*
 * Decides the steps of the one-owner rule from values passed in, keeping no state and touching no
 * file or socket. The path owner_socket_path builds goes into the lock file with a newline, and
 * owner_address accepts only that form back. A start calls next_start_step on each pass of its
 * loop.
 */
#include "shell/data/owner_rule.h"

#include <glib.h>
#include <sys/un.h>

#include "base/gobject_ptr.h"
#include "shell/data/storage.h"

namespace velmora::shell {

namespace {

// sun_path holds the path and its terminating NUL.
constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

}  // namespace

MessageState read_message(std::string_view received) {
  if (received == kOpenWindowMessage) return MessageState::kOpenWindow;
  // Nothing received yet counts as a beginning too; "open-windows" is already full length, so it
  // is malformed.
  if (received.size() < kOpenWindowMessage.size() && kOpenWindowMessage.starts_with(received)) {
    return MessageState::kIncomplete;
  }
  return MessageState::kMalformed;
}

std::optional<std::string> owner_socket_path(std::string_view runtime_directory,
                                             std::string_view identifier,
                                             std::string_view resolved_data_directory) {
  GCharPtr digest(g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(resolved_data_directory.data()),
      resolved_data_directory.size()));
  // 64 bits of the digest tell this user's directories apart.
  std::string name = std::string(digest.get(), 16) + ".sock";
  std::string path = join_path(join_path(runtime_directory, identifier), name);
  if (path.size() > kMaxSocketPath || path.front() != '/') return std::nullopt;
  return path;
}

std::optional<std::string> owner_address(std::string_view text) {
  // The newline is written last, so a text without it may be cut short.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  if (text.empty() || text.front() != '/' || text.size() > kMaxSocketPath) return std::nullopt;
  // The explicit length 2 keeps the NUL in the set; a plain literal would end before it.
  if (text.find_first_of(std::string_view("\0\n", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(text);
}

std::string nth_window_label(std::string_view base, unsigned n) {
  if (n <= 1) return std::string(base);
  return std::string(base) + "-" + std::to_string(n);
}

StartStep next_start_step(bool holds_lock, bool address_known, std::chrono::milliseconds waited) {
  // Tested before the time-out: a lock won late still makes an owner.
  if (holds_lock) return StartStep::kOwn;
  if (waited >= kHandOverTimeout) return StartStep::kGiveUp;
  return address_known ? StartStep::kHandOver : StartStep::kRetry;
}

}  // namespace velmora::shell
