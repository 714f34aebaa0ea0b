#pragma once

// Scaling of captured frames to the size the phone is sent. The Linux backend is libswscale.

#include <memory>

#include "platform/bgra_image.hpp"

namespace tessavue {

class ImageScaler {
 public:
  virtual ~ImageScaler() = default;
  // Scales `source` to fill `target`, whose size is kept. The source's fourth byte is ignored (X
  // leaves it undefined); the target's alpha is opaque. False when the sizes cannot be scaled.
  // One scaler serves one thread at a time.
  virtual bool scale(const BGRAImageView& source, BGRAImage& target) = 0;
};

// A scaler whose filter keeps text legible when a screen is reduced.
std::unique_ptr<ImageScaler> makeImageScaler();

}  // namespace tessavue
