/*
 * Turns a JPEG into BGRA pixels plus its chroma subsampling, and compares single pixels with an
 * expected colour, leaving room for compression loss.
 */
#pragma once

// Decoding of the JPEGs the capture tests receive, with libjpeg-turbo.

#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "common/bytes.hpp"
#include "platform/bgra_image.hpp"

namespace tessavue::testing {

struct DecodedJpeg {
  BGRAImage image;
  int subsampling = -1;  // TJSAMP_*
};

inline std::optional<DecodedJpeg> decodeJpeg(const Bytes& jpeg) {
  tjhandle handle = tjInitDecompress();
  if (!handle) return std::nullopt;
  int width = 0;
  int height = 0;
  int subsampling = -1;
  int colourspace = -1;
  std::optional<DecodedJpeg> decoded;
  // The header is read first because its size decides the buffer. The limits are tested before
  // `blank` allocates, so a header claiming an oversized picture gives nullopt.
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                          &colourspace) == 0 &&
      width > 0 && height > 0 && width <= BGRAImage::maximumSide &&
      height <= BGRAImage::maximumSide) {
    auto image = BGRAImage::blank(width, height);
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), image.bytes.data(), width,
                      static_cast<int>(image.stride), height, TJPF_BGRX, 0) == 0) {
      decoded = DecodedJpeg{std::move(image), subsampling};
    }
  }
  tjDestroy(handle);
  return decoded;
}

// Whether the pixel at (x, y) is within `tolerance` of (red, green, blue) in every channel.
inline bool pixelNear(const BGRAImage& image, int x, int y, int red, int green, int blue,
                      int tolerance = 12) {
  // Four bytes per pixel, blue first: x = 10 starts at byte 40 of the row. The caller keeps x and
  // y inside the image.
  const std::uint8_t* pixel = image.row(y) + static_cast<std::size_t>(x) * 4;
  return std::abs(pixel[2] - red) <= tolerance && std::abs(pixel[1] - green) <= tolerance &&
         std::abs(pixel[0] - blue) <= tolerance;
}

}  // namespace tessavue::testing
