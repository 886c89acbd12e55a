/*
 * Checks the error fetch_channel_data reports: a missing or malformed channel id header counts as
 * missing, while a well-formed id that matches nothing is "data not found".
 */
#include "bridge/channel.h"

#include <gtest/gtest.h>

namespace velmora::bridge {
namespace {

TEST(ChannelFetch, AnswersFromTheChannelIdHeader) {
  auto error_of = [](const Headers& headers) {
    return fetch_channel_data(headers).error.get<std::string>();
  };
  EXPECT_EQ(error_of({}), "missing channel id header");
  // 4294967296 is 2^32, one past the largest unsigned 32-bit value.
  for (const char* bad : {"", "x", "-1", "4294967296"}) {
    EXPECT_EQ(error_of({{"Shell-Channel-Id", bad}}), "missing channel id header") << bad;
  }
  EXPECT_EQ(error_of({{"Shell-Channel-Id", "99"}}), "data not found");
  EXPECT_EQ(error_of({{"shell-channel-id", "+0"}}), "data not found");
}

}  // namespace
}  // namespace velmora::bridge
