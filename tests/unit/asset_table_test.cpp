#include "origin/asset_table.h"

#include <gtest/gtest.h>

namespace velmora::origin {
namespace {

TEST(AssetTable, EmbeddedPageDecompresses) {
  auto page = AssetTable::embedded().read("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page,
            "<!doctype html><meta charset=\"utf-8\"><title>Velmora</title>"
            "<p>Velmora requires an internet connection.</p>");
}

}  // namespace
}  // namespace velmora::origin
