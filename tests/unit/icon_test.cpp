#include "app/icon.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::app {
namespace {

struct Pixel {
  int r, g, b, a;
};

class Icon : public ::testing::Test {
 protected:
  shell::Image icon = default_window_icon();
  Pixel at(int col, int row) const {
    const unsigned char* p = &icon.rgba[(static_cast<size_t>(row) * 32 + col) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  static bool white(Pixel p) { return p.r == 255 && p.g == 255 && p.b == 255 && p.a == 255; }
};

TEST_F(Icon, IsThirtyTwoSquareRgba) {
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  EXPECT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  // Borrowed from program data: the same bytes every time.
  EXPECT_EQ(default_window_icon().rgba.data(), icon.rgba.data());
}

TEST_F(Icon, CornersAreTransparentAndEdgesSmooth) {
  int transparent = 0, partial = 0;
  int per_corner[4] = {0, 0, 0, 0};
  for (int row = 0; row < 32; ++row) {
    for (int col = 0; col < 32; ++col) {
      Pixel p = at(col, row);
      if (p.a == 0) {
        ++transparent;
        per_corner[(row >= 16) * 2 + (col >= 16)]++;
      } else if (p.a < 255) {
        ++partial;
      }
    }
  }
  EXPECT_EQ(transparent, 48);
  for (int count : per_corner) EXPECT_EQ(count, 12);
  EXPECT_GT(partial, 0);
  // The tile itself is opaque.
  EXPECT_EQ(at(16, 2).a, 255);
  EXPECT_EQ(at(2, 16).a, 255);
}

TEST_F(Icon, GradientRunsFromPinkRedToOrange) {
  // Opaque pixels next to the ends of the diagonal.
  Pixel top_left = at(6, 6), bottom_right = at(25, 25);
  ASSERT_EQ(top_left.a, 255);
  ASSERT_EQ(bottom_right.a, 255);
  EXPECT_EQ(top_left.r, 255);
  EXPECT_NEAR(top_left.g, 53, 12);
  EXPECT_NEAR(top_left.b, 119, 12);
  EXPECT_EQ(bottom_right.r, 255);
  EXPECT_NEAR(bottom_right.g, 110, 12);
  EXPECT_NEAR(bottom_right.b, 77, 12);
  EXPECT_LT(top_left.g, bottom_right.g);
  EXPECT_GT(top_left.b, bottom_right.b);
}

TEST_F(Icon, WhiteHeartFillsItsBox) {
  int min_col = 32, max_col = -1, min_row = 32, max_row = -1;
  for (int row = 0; row < 32; ++row) {
    for (int col = 0; col < 32; ++col) {
      Pixel p = at(col, row);
      // Any pixel lighter than the gradient at its place counts as heart, smoothed edges included.
      double t = (col + row + 1) / 64.0;
      double gradient_green = 53 + (110 - 53) * t;
      if (p.a == 255 && p.g > gradient_green + 8) {
        min_col = std::min(min_col, col);
        max_col = std::max(max_col, col);
        min_row = std::min(min_row, row);
        max_row = std::max(max_row, row);
      }
    }
  }
  EXPECT_EQ(min_col, 6);
  EXPECT_EQ(max_col, 25);
  EXPECT_EQ(min_row, 8);
  EXPECT_EQ(max_row, 22);
  // Solid inside: the middle of both lobes and the body.
  EXPECT_TRUE(white(at(11, 11)));
  EXPECT_TRUE(white(at(20, 11)));
  EXPECT_TRUE(white(at(16, 16)));
  // The notch between the lobes and the point are left of the gradient.
  EXPECT_FALSE(white(at(16, 8)));
  EXPECT_FALSE(white(at(6, 22)));
}

}  // namespace
}  // namespace velmora::app
