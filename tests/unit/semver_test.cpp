/*
 * Checks parse_semantic_version against texts whose parts must come out exactly and texts that
 * must give no version.
 */
#include <gtest/gtest.h>

#include "app/manifest.h"

namespace velmora::app {
namespace {

TEST(SemanticVersion, ParsesValidTexts) {
  struct Case {
    const char* text;
    SemanticVersion expected;
  };
  const Case cases[] = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0+build.5", {1, 0, 0, "", "build.5"}},
      {"1.0.0-rc.1+exp.sha.5114f85", {1, 0, 0, "rc.1", "exp.sha.5114f85"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_semantic_version(c.text);
    // Ends the test before an empty result is dereferenced below.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

// Leading zeros are refused in a numeric pre-release part too (1.0.0-01), as is a number too large
// for 64 bits.
TEST(SemanticVersion, RejectsInvalidTexts) {
  for (const char* text :
       {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.02.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+",
        "a.b.c", "1.0.0 ", "-1.0.0", "1.0.99999999999999999999999"}) {
    EXPECT_FALSE(parse_semantic_version(text)) << text;
  }
}

}  // namespace
}  // namespace velmora::app
