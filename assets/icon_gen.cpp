// Build tool: draws the window icon, a white heart on a pink-to-orange rounded tile.
//   icon_gen rgba <size> <out>   raw RGBA, 8 bits per channel, top row first, rows packed
//   icon_gen png  <size> <out>   the same picture as a PNG file
// The drawing is defined on a 32-unit canvas and scaled, so every size shows the same heart; each
// pixel is the average of 16 x 16 samples, which smooths the tile's corners and the heart's
// outline.

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr double kCanvas = 32.0;
constexpr double kCornerRadius = 9.5;
// The heart fills columns 6 to 25 and rows 8 to 22 of the 32-pixel icon.
constexpr double kHeartLeft = 6.02, kHeartRight = 25.98, kHeartTop = 8.02, kHeartBottom = 22.98;
constexpr int kSamples = 16;

struct Rgb {
  double r, g, b;
};
constexpr Rgb kTopLeft{255, 53, 119};
constexpr Rgb kBottomRight{255, 110, 77};

struct Point {
  double x, y;
};

// The classic parametric heart, mapped onto its box in canvas units (y grows downwards).
std::vector<Point> heart_outline() {
  std::vector<Point> raw;
  constexpr int kSteps = 720;
  for (int i = 0; i < kSteps; ++i) {
    double t = 2 * M_PI * i / kSteps;
    double x = 16 * std::pow(std::sin(t), 3);
    double y = 13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t);
    raw.push_back({x, -y});
  }
  auto [min_x, max_x] =
      std::minmax_element(raw.begin(), raw.end(), [](Point a, Point b) { return a.x < b.x; });
  auto [min_y, max_y] =
      std::minmax_element(raw.begin(), raw.end(), [](Point a, Point b) { return a.y < b.y; });
  double x0 = min_x->x, x1 = max_x->x, y0 = min_y->y, y1 = max_y->y;
  for (auto& p : raw) {
    p.x = kHeartLeft + (p.x - x0) / (x1 - x0) * (kHeartRight - kHeartLeft);
    p.y = kHeartTop + (p.y - y0) / (y1 - y0) * (kHeartBottom - kHeartTop);
  }
  return raw;
}

bool inside(const std::vector<Point>& polygon, Point p) {
  bool in = false;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Point& a = polygon[i];
    const Point& b = polygon[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

bool inside_tile(Point p) {
  double cx = std::clamp(p.x, kCornerRadius, kCanvas - kCornerRadius);
  double cy = std::clamp(p.y, kCornerRadius, kCanvas - kCornerRadius);
  return (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy) <= kCornerRadius * kCornerRadius;
}

std::vector<uint8_t> draw(int size) {
  const auto heart = heart_outline();
  std::vector<uint8_t> out(static_cast<size_t>(size) * size * 4);
  const double unit = kCanvas / size;
  for (int row = 0; row < size; ++row) {
    for (int col = 0; col < size; ++col) {
      int tile = 0, white = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          Point p{(col + (sx + 0.5) / kSamples) * unit, (row + (sy + 0.5) / kSamples) * unit};
          if (!inside_tile(p)) continue;
          ++tile;
          if (inside(heart, p)) ++white;
        }
      }
      // The gradient runs along the diagonal, from the top-left corner to the bottom-right one.
      double t = ((col + 0.5) + (row + 0.5)) / (2.0 * size);
      double w = tile == 0 ? 0 : static_cast<double>(white) / tile;
      auto mix = [&](double a, double b) {
        double base = a + (b - a) * t;
        return static_cast<uint8_t>(std::lround(base + (255 - base) * w));
      };
      uint8_t* px = &out[(static_cast<size_t>(row) * size + col) * 4];
      px[0] = mix(kTopLeft.r, kBottomRight.r);
      px[1] = mix(kTopLeft.g, kBottomRight.g);
      px[2] = mix(kTopLeft.b, kBottomRight.b);
      px[3] = static_cast<uint8_t>(std::lround(255.0 * tile / (kSamples * kSamples)));
      if (px[3] == 0) std::memset(px, 0, 4);
    }
  }
  return out;
}

bool write_png(const std::string& path, int size, const std::vector<uint8_t>& rgba) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int row = 0; row < size; ++row) {
    png_write_row(png, &rgba[static_cast<size_t>(row) * size * 4]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "rgba") != 0 && std::strcmp(argv[1], "png") != 0)) {
    std::cerr << "usage: icon_gen rgba|png <size> <out>\n";
    return 2;
  }
  int size = std::atoi(argv[2]);
  if (size < 16 || size > 1024) {
    std::cerr << "icon_gen: size must be between 16 and 1024\n";
    return 2;
  }
  auto pixels = draw(size);
  if (std::strcmp(argv[1], "png") == 0) return write_png(argv[3], size, pixels) ? 0 : 1;
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(pixels.data()),
            static_cast<std::streamsize>(pixels.size()));
  return out ? 0 : 1;
}
