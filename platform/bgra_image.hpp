#pragma once

// A plain image of 32-bit pixels in memory order blue, green, red, alpha: what the capture
// pipeline scales, encodes and shows as its preview.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "common/bytes.hpp"

namespace tessavue {

// Pixels someone else owns (a shared-memory grab, a test pattern).
struct BGRAImageView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next, at least width * 4
};

struct BGRAImage {
  // Far beyond any display, small enough that width * height * 4 never overflows.
  static constexpr int maximumSide = 16384;

  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  Bytes bytes;  // stride * height

  // A zeroed image with rows packed tightly; throws std::invalid_argument for sides outside 1 to
  // `maximumSide`.
  static BGRAImage blank(int width, int height) {
    if (width < 1 || height < 1 || width > maximumSide || height > maximumSide) {
      throw std::invalid_argument("image size out of range");
    }
    BGRAImage image;
    image.width = width;
    image.height = height;
    image.stride = static_cast<std::size_t>(width) * 4;
    image.bytes.resize(image.stride * static_cast<std::size_t>(height));
    return image;
  }

  BGRAImageView view() const { return {bytes.data(), width, height, stride}; }
  std::uint8_t* row(int y) { return bytes.data() + stride * static_cast<std::size_t>(y); }
  const std::uint8_t* row(int y) const {
    return bytes.data() + stride * static_cast<std::size_t>(y);
  }
};

}  // namespace tessavue
