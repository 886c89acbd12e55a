#include "bridge/z85.h"
#include "bridge/invoke_key.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora::bridge {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
  // The test vector of ZeroMQ RFC 32.
  const std::vector<uint8_t> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld"), bytes);
}

TEST(Z85, CoversTheAlphabetEnds) {
  EXPECT_EQ(z85_encode(std::vector<uint8_t>{0, 0, 0, 0}), "00000");
  EXPECT_EQ(z85_encode(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
  EXPECT_EQ(z85_decode("%nSc0"), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(Z85, RejectsMalformedInput) {
  EXPECT_FALSE(z85_encode(std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(z85_decode("Hell"));
  EXPECT_FALSE(z85_decode("Hello Worl"));  // space is not in the alphabet
  EXPECT_FALSE(z85_decode("%nSc1"));       // above 2^32 - 1
}

TEST(InvokeKey, IsTwentyZ85CharactersOfFreshRandomness) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto key = InvokeKey::generate();
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(key->text().size(), 20u);
    auto decoded = z85_decode(key->text());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), 16u);
    seen.insert(key->text());
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(InvokeKey, MatchesOnlyTheExactText) {
  auto key = InvokeKey::from_text("abcdefghijABCDEFGHIJ");
  EXPECT_TRUE(key.matches("abcdefghijABCDEFGHIJ"));
  for (std::string candidate : {"", "abcdefghijABCDEFGHI", "abcdefghijABCDEFGHIJK",
                                "abcdefghijABCDEFGHIj", "Abcdefghijabcdefghij"}) {
    EXPECT_FALSE(key.matches(candidate)) << candidate;
  }
}

}  // namespace
}  // namespace velmora::bridge
