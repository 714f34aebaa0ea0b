#pragma once

// Scaling of captured frames to the size the phone is sent. Screen-sized reductions by 1:1, 2:1,
// 3:2 and 3:1 are exact area averages of our own; the Linux backend takes other ratios to
// libswscale.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/bgra_image.hpp"
#include "platform/yuv_image.hpp"

namespace tessavue {

// Pixels the caller owns and wants written: a pool buffer, or a region of one.
struct BGRAImageTarget {
  std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next, at least width * 4
};

class ImageScaler {
 public:
  virtual ~ImageScaler() = default;
  // Scales `source` to fill `target`, whose size is kept. The source's fourth byte is ignored (X
  // leaves it undefined); the target's alpha is opaque. False when the sizes cannot be scaled.
  // One scaler serves one thread at a time.
  virtual bool scale(const BGRAImageView& source, BGRAImage& target) = 0;
  // The same into memory the caller owns, so a frame can be rendered straight into its
  // destination without a copy.
  virtual bool scaleInto(const BGRAImageView& source, const BGRAImageTarget& target) = 0;
  // Straight into the 4:2:0 planes the encoder takes, for target rows [firstRow, endRow) (even;
  // the planes' padding rows may be included); the other rows are left as they are. Ratios the
  // exact averages do not handle are scaled whole, whatever the rows.
  virtual bool scaleToPlanes(const BGRAImageView& source, YUV420Image& target, int firstRow,
                             int endRow) = 0;
};

// A scaler whose filter keeps text legible when a screen is reduced.
std::unique_ptr<ImageScaler> makeImageScaler();

}  // namespace tessavue
