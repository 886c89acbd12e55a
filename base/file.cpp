/*
 * Opens the file once and makes its checks on the descriptor, so what is checked is what is read.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

std::optional<std::string> read_file(const std::string& path, size_t max_bytes) {
  // O_NONBLOCK lets the open of a FIFO return at once; fstat then rejects it.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) <= max_bytes) {
    content.emplace();
    char chunk[16 * 1024];
    for (;;) {
      ssize_t got = read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      // The limit is checked again because the reported size may be 0 or the file may grow.
      if (got < 0 || content->size() + size_t(got) > max_bytes) {
        content.reset();
        break;
      }
      if (got == 0) break;
      content->append(chunk, size_t(got));
    }
  }
  close(fd);
  return content;
}

}  // namespace velmora
