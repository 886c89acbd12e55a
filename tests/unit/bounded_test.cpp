// What a page can make the bridge keep, and write, is bounded.

#include "bridge/bounded.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::bridge {
namespace {

TEST(BoundedHold, KeepsTheNewestAndHandsBackWhatItDrops) {
  constexpr int kBound = 3;
  struct Case {
    const char* what;
    int held;           // items held, numbered from 1
    bool new_document;  // then the view commits a new document, and holds nothing more
  };
  const Case cases[] = {
      {"under the bound", 2, false}, {"at the bound", 3, false},
      {"over the bound", 5, false},  {"far over the bound", 1000, false},
      {"a new document", 2, true},   {"a new document after a flood", 7, true},
  };
  for (const auto& c : cases) {
    BoundedHold<int> hold(kBound);
    std::vector<int> ended;
    for (int i = 1; i <= c.held; ++i) {
      if (auto oldest = hold.hold(i)) ended.push_back(*oldest);
    }
    // Everything beyond the bound was handed back at once, exactly once, oldest first; the newest
    // stay held.
    std::vector<int> expected_ended, expected_held;
    for (int i = 1; i <= c.held; ++i)
      (i <= c.held - kBound ? expected_ended : expected_held).push_back(i);
    EXPECT_EQ(ended, expected_ended) << c.what;
    EXPECT_EQ(hold.size(), expected_held.size()) << c.what;
    EXPECT_EQ(hold.release_all(), expected_held) << c.what;
    // Released means gone: the next document starts with nothing held.
    EXPECT_EQ(hold.size(), 0u) << c.what;
    if (c.new_document) {
      EXPECT_FALSE(hold.hold(c.held + 1)) << c.what;
      EXPECT_EQ(hold.release_all(), std::vector<int>{c.held + 1}) << c.what;
    }
  }
}

TEST(MismatchNotices, FullLinesFirstThenOneCountedSummary) {
  MismatchNotices notices;
  EXPECT_FALSE(notices.summary());
  for (int i = 0; i < MismatchNotices::kFullLines; ++i) EXPECT_TRUE(notices.record()) << i;
  EXPECT_FALSE(notices.counting());
  for (int i = 0; i < 99995; ++i) EXPECT_FALSE(notices.record());
  EXPECT_TRUE(notices.counting());
  EXPECT_EQ(notices.summary(),
            "the invoke key of 99995 more bridge messages did not match; they were dropped");
  // Counted once: the next summary covers only what came after.
  EXPECT_FALSE(notices.summary());
  EXPECT_FALSE(notices.record());
  EXPECT_EQ(notices.summary(),
            "the invoke key of 1 more bridge messages did not match; they were dropped");
}

}  // namespace
}  // namespace velmora::bridge
