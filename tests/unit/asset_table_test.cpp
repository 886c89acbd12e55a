/*
 * Checks that assets stored brotli-compressed come back byte for byte under their exact key, and
 * that damaged data reads as absent. Some tests read the embedded table; others compress their own
 * input and either decompress it directly or place it in a fixture's table.
 */
#include "origin/asset_table.h"

#include <gtest/gtest.h>

#include "origin_fixture.h"

namespace velmora::origin {
namespace {

using testing::brotli_compress;
using testing::TableFixture;

// Must equal the embedded page exactly, so a change to that page has to be repeated here.
constexpr std::string_view kPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Velmora</title>"
    "<p>Velmora requires an internet connection.</p>";

TEST(AssetTable, EmbeddedPageDecompresses) {
  AssetTable table = AssetTable::embedded();
  ASSERT_EQ(table.entries().size(), 1u);
  auto page = table.read("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, kPage);
}

TEST(AssetTable, KeysCompareExactly) {
  AssetTable table = AssetTable::embedded();
  // Each key is a near miss of "/index.html": no case folding, slash trimming or added slash is
  // applied.
  for (std::string_view key : {"/INDEX.HTML", "index.html", "/index.html/", "//index.html", ""}) {
    EXPECT_FALSE(table.read(key)) << key;
  }
}

TEST(AssetTable, DecompressesAcrossManySteps) {
  // Far larger than one step of input and of output, and not very compressible.
  std::string text;
  // A fixed seed and wrapping 32-bit arithmetic give the same letters on every run.
  uint32_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    state = state * 1103515245u + 12345u;
    text += static_cast<char>('a' + (state >> 16) % 26);
  }
  std::vector<unsigned char> stored = brotli_compress(text);
  // Guards the premise: stored input above 12288 bytes.
  ASSERT_GT(stored.size(), 3 * 4096u);
  auto out = brotli_decompress(stored);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, text);

  // Highly compressible: a few input bytes expand to many output steps.
  std::string zeros(100000, '\0');
  auto zeros_out = brotli_decompress(brotli_compress(zeros));
  ASSERT_TRUE(zeros_out);
  EXPECT_EQ(*zeros_out, zeros);
}

TEST(AssetTable, CorruptEntriesReadAsAbsent) {
  std::vector<unsigned char> valid = brotli_compress("<p>stored</p>");
  // Without its last byte the stream never completes, and the partial output is not returned.
  std::vector<unsigned char> truncated(valid.begin(), valid.end() - 1);
  std::vector<unsigned char> trailing = valid;
  trailing.push_back('x');

  TableFixture fixture;
  fixture.add_raw("/valid", valid)
      .add_raw("/garbage", {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01})
      .add_raw("/truncated", truncated)
      .add_raw("/trailing", trailing)
      .add_raw("/empty", {});
  AssetTable table = fixture.table();

  // Proves the fixture's table works, so the absences below come from the bytes.
  ASSERT_TRUE(table.read("/valid"));
  EXPECT_EQ(*table.read("/valid"), "<p>stored</p>");
  for (std::string_view key : {"/garbage", "/truncated", "/trailing", "/empty"}) {
    EXPECT_FALSE(table.read(key)) << key;
  }
}

}  // namespace
}  // namespace velmora::origin
