#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmora {
namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

TEST(PercentDecode, DecodesEscapesAndKeepsStrayPercents) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"/a%2Fb", "/a/b"}, {"%41%62", "Ab"},  {"%2f", "/"},           {"%zz", "%zz"},
      {"%", "%"},         {"100%", "100%"},  {"%4", "%4"},           {"%%41", "%A"},
      {"a+b", "a+b"},     {"%00x", "\0x"sv}, {"%C3%A9", "\xc3\xa9"}, {"%FF", "\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
  struct Case {
    std::string_view in;
    std::string out;
  };
  using namespace std::string_view_literals;
  const std::string r(kReplacement);
  const Case cases[] = {
      {"", ""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"a\0b"sv, std::string("a\0b", 3)},
      {"\xff", r},
      {"a\x80z", "a" + r + "z"},
      {"\xe2\x82", r},  // a sequence cut short counts once
      {"\xe2\x82z", r + "z"},
      {"\xc0\xaf", r + r},                  // overlong lead bytes never start a sequence
      {"\xe0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xed\xa0\x80", r + r + r},          // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xf0\x9f\x98", r},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
  // "É" (C3 89) and "ß" (C3 9F) are bytes above ASCII: a byte-wise tolower of the locale's could
  // change them, breaking the UTF-8.
  EXPECT_EQ(ascii_lower("De-AT_x9\xc3\x89\xc3\x9f"), "de-at_x9\xc3\x89\xc3\x9f");
  EXPECT_EQ(ascii_upper("pt-br@latin\xc3\xa9"), "PT-BR@LATIN\xc3\xa9");
  EXPECT_EQ(ascii_lower(""), "");
}

}  // namespace
}  // namespace velmora
