#include "bridge/channel.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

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

TEST(ChannelQueue, GivesDistinctIdsUnderConcurrentUse) {
  ChannelQueue queue;
  std::vector<std::vector<uint32_t>> ids(4);
  std::vector<std::thread> threads;
  for (auto& mine : ids) {
    threads.emplace_back([&queue, &mine] {
      for (int i = 0; i < 500; ++i) mine.push_back(queue.push("main", {uint8_t(i)}));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uint32_t> all;
  for (const auto& mine : ids) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), 2000u);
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
