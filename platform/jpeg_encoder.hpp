#pragma once

// JPEG encoding of screen frames. The Linux backend is libjpeg-turbo.

#include <memory>
#include <optional>
#include <vector>

#include "common/bytes.hpp"
#include "platform/bgra_image.hpp"
#include "platform/yuv_image.hpp"

namespace tessavue {

class JpegEncoder {
 public:
  virtual ~JpegEncoder() = default;
  // A baseline JPEG of `image` (its alpha ignored) at `quality` (1 to 100) with both colour
  // channels halved in each direction (4:2:0); nothing when encoding fails. One encoder serves one
  // thread at a time.
  virtual std::optional<Bytes> encode(const BGRAImageView& image, int quality) = 0;

  // A baseline JPEG of `image` at `quality` with a restart marker after every few 16-pixel
  // blocks (a divisor of the blocks across, near 16; the whole row when there is none), so that
  // each such segment is coded on its own. `changedBlocks` says, row by row of blocks and
  // `YUV420Image::blockColumns()` flags a row, which blocks differ from the picture this encoder
  // was last given (empty: all of them); only the segments holding those are coded again and the
  // others are taken from the last result. The bytes are the same as a full encoding of `image`
  // with the same settings. After a failure (nothing returned) the next picture is coded whole.
  virtual std::optional<Bytes> encodePlanes(const YUV420Image& image, int quality,
                                            const std::vector<bool>& changedBlocks) = 0;
};

std::unique_ptr<JpegEncoder> makeJpegEncoder();

// The pixels of `image` (opaque) at its own size; the colour is spread over each 2×2 block.
BGRAImage pixelsOf(const YUV420Image& image);

}  // namespace tessavue
