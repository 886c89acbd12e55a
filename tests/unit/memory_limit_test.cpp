// How much memory a web process may take, from the machine's memory.

#include "shell/memory_limit.h"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(WebProcessMemoryLimit, IsAQuarterOfTheMemoryBetweenOneAndFourGiB) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  struct Case {
    uint64_t physical;
    unsigned expected_mb;
  };
  // 12 GiB + 400 MiB is 12688 MiB, and a quarter of that is 3172. Up to 4 GiB, with 0 included,
  // the result stays at 1024; from 16 GiB it stays at 4096, even for the largest 64-bit value.
  const Case cases[] = {
      {0, 1024},
      {2 * kGiB, 1024},
      {4 * kGiB - 1, 1024},
      {4 * kGiB, 1024},
      {6 * kGiB, 1536},
      {8 * kGiB, 2048},
      {12 * kGiB + 400 * kMiB, 3172},
      {16 * kGiB, 4096},
      {24 * kGiB, 4096},
      {64 * kGiB, 4096},
      {1024 * kGiB, 4096},
      {UINT64_MAX, 4096},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web_process_memory_limit_mb(c.physical), c.expected_mb) << c.physical;
  }
}

}  // namespace
}  // namespace velmora::shell
