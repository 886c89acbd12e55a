/*
 * Turns the physical memory size into a web process's limit.
 */
#include "shell/memory_limit.h"

#include <algorithm>

namespace velmora::shell {

unsigned web_process_memory_limit_mb(uint64_t physical_bytes) {
  constexpr uint64_t kMiB = 1024 * 1024;
  uint64_t quarter_mb = physical_bytes / 4 / kMiB;
  // 2 GiB gives 512, raised to 1024; 8 GiB gives 2048.
  return static_cast<unsigned>(
      std::clamp<uint64_t>(quarter_mb, kSmallestWebProcessLimitMb, kLargestWebProcessLimitMb));
}

}  // namespace velmora::shell
