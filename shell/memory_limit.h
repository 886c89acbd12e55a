#pragma once

// How much memory a web process may take before the engine makes it give some back.

#include <cstdint>

namespace velmora::shell {

inline constexpr unsigned kSmallestWebProcessLimitMb = 1024;
inline constexpr unsigned kLargestWebProcessLimitMb = 4096;

// A quarter of the machine's physical memory, but never below 1 GiB (pages would be starved) nor
// above 4 GiB (one page would not need more), in MiB.
unsigned web_process_memory_limit_mb(uint64_t physical_bytes);

}  // namespace velmora::shell
