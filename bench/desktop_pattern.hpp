#pragma once

// A stand-in for what a desktop shows, for the capture and stream benchmarks.

#include <cstdint>
#include <random>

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

}  // namespace tessavue
