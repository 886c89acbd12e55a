#pragma once

// Reading a small file whole.

#include <cstddef>
#include <optional>
#include <string>

namespace velmora {

// The bytes of a regular file, read to its end (the files of /proc report no size), when there
// are at most `max_bytes` of them. None when it cannot be opened, is no regular file (a symbolic
// link is not followed, a FIFO not waited on), cannot be read or is larger.
std::optional<std::string> read_file(const std::string& path, size_t max_bytes);

}  // namespace velmora
