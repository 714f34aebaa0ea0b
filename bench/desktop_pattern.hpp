#pragma once

// A stand-in for what a desktop shows, for the capture and stream benchmarks.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/bgra_image.hpp"

namespace tessavue {

// Something like a desktop with documents open: flat panels, a gradient, and rows of dark
// one-pixel strokes standing for text, which is what makes screen JPEGs expensive. Laid out for
// 1920×1080; other sizes get the same layout cut off or left blank.
inline BGRAImage desktopPattern(int width, int height) {
  auto image = BGRAImage::blank(width, height);
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image.row(y);
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 4;
      const bool panel = x > 1200 || y < 60;
      pixel[0] = panel ? 90 : static_cast<std::uint8_t>(235 + (x + y) % 16);
      pixel[1] = panel ? 60 : static_cast<std::uint8_t>(235 + (x + y) % 16);
      pixel[2] = panel ? static_cast<std::uint8_t>(40 + y / 8 % 120) : 240;
    }
  }
  for (int line = 100; line + 12 < height; line += 22) {
    for (int x = 80; x < 1150 && x < width; ++x) {
      if (random() % 3 == 0) continue;  // gaps between "letters"
      for (int y = line; y < line + 11; ++y) {
        if (random() % 4 != 0) continue;
        std::uint8_t* pixel = image.row(y) + static_cast<std::size_t>(x) * 4;
        pixel[0] = pixel[1] = pixel[2] = 30;
      }
    }
  }
  return image;
}

// The 200 × 200 square in the middle of a 1920 × 1080 screen that the benchmarks change, in the
// 1280 × 720 frame: screen columns 860 to 1060 are frame columns [573, 707), screen rows 440 to
// 640 frame rows [293, 427).
inline constexpr int squareFrameLeft = 573;
inline constexpr int squareFrameTop = 293;
inline constexpr int squareFrameRight = 707;
inline constexpr int squareFrameBottom = 427;

// The 16-pixel blocks of a frame of `columns` × `rows` blocks that the square touches (blocks 35
// to 44 of block rows 18 to 26), flagged row by row.
inline std::vector<bool> squareFrameBlocks(int columns, int rows) {
  std::vector<bool> changed(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
  for (int row = squareFrameTop / 16; row < (squareFrameBottom + 15) / 16; ++row) {
    for (int column = squareFrameLeft / 16; column < (squareFrameRight + 15) / 16; ++column) {
      changed[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
              static_cast<std::size_t>(column)] = true;
    }
  }
  return changed;
}

}  // namespace tessavue
