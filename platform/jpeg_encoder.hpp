#pragma once

// JPEG encoding of screen frames. The Linux backend is libjpeg-turbo.

#include <memory>
#include <optional>

#include "common/bytes.hpp"
#include "platform/bgra_image.hpp"

namespace tessavue {

class JpegEncoder {
 public:
  virtual ~JpegEncoder() = default;
  // A baseline JPEG of `image` (its alpha ignored) at `quality` (1 to 100) with both colour
  // channels halved in each direction (4:2:0); nothing when encoding fails. One encoder serves one
  // thread at a time.
  virtual std::optional<Bytes> encode(const BGRAImageView& image, int quality) = 0;
};

std::unique_ptr<JpegEncoder> makeJpegEncoder();

}  // namespace tessavue
