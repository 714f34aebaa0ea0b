#pragma once

// What the area-scaling kernels of each instruction set share: plain types only, so that no
// inline code of this header is built for one instruction set and used by another.

#include <cstddef>
#include <cstdint>

#include "platform/bgra_image.hpp"
#include "platform/image_scaler.hpp"

namespace tessavue {

// How one axis is reduced: 1:1, 2:1, 3:2 or 3:1.
enum class Ratio { same, half, twoThirds, third };

template <Ratio value_>
struct RatioConstant {
  static constexpr Ratio value = value_;
};

// A row is scaled a stretch of this many target pixels at a time, so that its sums are still in
// the first-level cache when they are averaged, however wide the source is. A stretch covers at
// most three source pixels per target pixel; the sums buffer holds two stretches' sums.
inline constexpr int areaStretchPixels = 64;
inline constexpr std::size_t areaSumsSize = 2 * areaStretchPixels * 3 * 4;

// The padded planes of a YUV420Image, and the picture's size within them.
struct PlaneTarget {
  std::uint8_t* luma = nullptr;
  std::size_t lumaStride = 0;
  std::uint8_t* blue = nullptr;
  std::uint8_t* red = nullptr;
  std::size_t chromaStride = 0;
  int width = 0;
  int height = 0;
  int paddedWidth = 0;  // a multiple of 16
};

#define TESSAVUE_AREA_KERNEL_ENTRIES                                                             \
  void scaleToBGRA(int horizontal, int vertical, const BGRAImageView& source,                    \
                   const BGRAImageTarget& target, std::uint16_t* sums, bool vector);             \
  void scaleToPlanes(int horizontal, int vertical, const BGRAImageView& source,                  \
                     const PlaneTarget& target, int firstPair, int endPair, std::uint16_t* sums, \
                     std::uint8_t* scratch, bool vector);                                        \
  void convertToPlanes(const BGRAImageView& source, const PlaneTarget& target, int firstPair,    \
                       int endPair, std::uint8_t* scratch, bool vector);

namespace area_kernels_sse2 {
TESSAVUE_AREA_KERNEL_ENTRIES
}
namespace area_kernels_avx2 {
TESSAVUE_AREA_KERNEL_ENTRIES
}

}  // namespace tessavue
