#pragma once

// H.264 decoding of the phone's camera into BGRA pictures. The Linux backend is libavcodec with
// libswscale; the picture size is read from the sequence parameter set by our own reader, so the
// size limits are checked before any decoder allocates a picture.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/bgra_image.hpp"

namespace tessavue {

// The size a player shows: the coded size less the cropping window (1920×1080 is coded as
// 1920×1088 and cropped).
struct H264PictureSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The picture size of a sequence parameter set (one whole NAL unit, header byte included, without
// start code); nothing when the unit is not a sequence parameter set this reader understands.
std::optional<H264PictureSize> readH264PictureSize(std::span<const std::uint8_t> sps);

class H264Decoder {
 public:
  virtual ~H264Decoder() = default;
  // Decodes one access unit: its NAL units in order, each preceded by its length as 4 bytes
  // big-endian, parameter sets left out. The cropped picture in BGRA with opaque alpha, or null
  // when the decoder refuses the unit, reports an error or yields no picture. One decoder serves
  // one thread at a time.
  virtual std::shared_ptr<BGRAImage> decode(std::span<const std::uint8_t> sample) = 0;
};

// A decoder for the stream that these parameter sets (whole NAL units) describe; null when it
// cannot be started.
std::unique_ptr<H264Decoder> makeH264Decoder(std::span<const std::uint8_t> sps,
                                             std::span<const std::uint8_t> pps);

}  // namespace tessavue
