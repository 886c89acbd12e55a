#include "bridge/channel.h"

#include <gtest/gtest.h>

namespace velmora::bridge {
namespace {

TEST(ChannelQueue, HandsEachBodyOutOnceToItsOwnView) {
  ChannelQueue queue;
  const uint32_t first = queue.push("main", {1, 2});
  const uint32_t second = queue.push("main", {3});
  EXPECT_NE(first, second);
  EXPECT_FALSE(queue.take("other", first));
  EXPECT_EQ(queue.take("main", second), (Bytes{3}));
  EXPECT_EQ(queue.take("main", first), (Bytes{1, 2}));
  EXPECT_FALSE(queue.take("main", first));
}

TEST(ChannelFetch, AnswersFromTheChannelIdHeader) {
  ChannelQueue queue;
  const uint32_t id = queue.push("main", {7, 8});

  auto error_of = [](const InvokeResponse& response) {
    EXPECT_EQ(response.kind, InvokeResponse::Kind::kError);
    return response.error.get<std::string>();
  };
  EXPECT_EQ(error_of(fetch_channel_data(queue, "main", {})), "missing channel id header");
  for (const char* bad : {"", "x", "-1", "4294967296"}) {
    EXPECT_EQ(error_of(fetch_channel_data(queue, "main", {{"Shell-Channel-Id", bad}})),
              "missing channel id header")
        << bad;
  }
  EXPECT_EQ(error_of(fetch_channel_data(queue, "main", {{"Shell-Channel-Id", "99"}})),
            "data not found");

  auto found = fetch_channel_data(queue, "main", {{"shell-channel-id", "+" + std::to_string(id)}});
  ASSERT_EQ(found.kind, InvokeResponse::Kind::kOkRaw);
  EXPECT_EQ(found.bytes, (Bytes{7, 8}));
  EXPECT_EQ(error_of(fetch_channel_data(queue, "main", {{"Shell-Channel-Id", std::to_string(id)}})),
            "data not found");
}

}  // namespace
}  // namespace velmora::bridge
