#pragma once

// A picture as the JPEG encoder takes it: full-resolution luma and both colour-difference planes
// halved in each direction (4:2:0), in the full-range BT.601 form JPEG uses. The planes are padded
// to whole 16-pixel blocks by repeating the last column and row, so the encoder reads them as
// they are, and a row of blocks can be replaced on its own.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "common/bytes.hpp"
#include "platform/bgra_image.hpp"

namespace tessavue {

struct YUV420Image {
  // Pixel rows (and columns) of one row of JPEG blocks at 4:2:0.
  static constexpr int blockRowHeight = 16;

  int width = 0;  // the picture
  int height = 0;
  std::size_t lumaStride = 0;  // the width rounded up to a whole block, in bytes and pixels
  int lumaRows = 0;            // the height rounded up likewise
  std::size_t chromaStride = 0;
  int chromaRows = 0;
  Bytes luma;
  Bytes blueDifference;  // Cb
  Bytes redDifference;   // Cr

  // A mid-grey picture; throws std::invalid_argument for sides outside 1 to
  // `BGRAImage::maximumSide`.
  static YUV420Image blank(int width, int height) {
    if (width < 1 || height < 1 || width > BGRAImage::maximumSide ||
        height > BGRAImage::maximumSide) {
      throw std::invalid_argument("image size out of range");
    }
    YUV420Image image;
    image.width = width;
    image.height = height;
    image.lumaStride = static_cast<std::size_t>(roundUp(width));
    image.lumaRows = roundUp(height);
    image.chromaStride = image.lumaStride / 2;
    image.chromaRows = image.lumaRows / 2;
    image.luma.assign(image.lumaStride * static_cast<std::size_t>(image.lumaRows), 128);
    image.blueDifference.assign(image.chromaStride * static_cast<std::size_t>(image.chromaRows),
                                128);
    image.redDifference.assign(image.blueDifference.size(), 128);
    return image;
  }

  int blockRows() const { return lumaRows / blockRowHeight; }
  // The blocks across the picture (its padding beyond the last one is not coded).
  int blockColumns() const { return roundUp(width) / blockRowHeight; }

 private:
  static int roundUp(int side) {
    return (side + blockRowHeight - 1) / blockRowHeight * blockRowHeight;
  }
};

}  // namespace tessavue
