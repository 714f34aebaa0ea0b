#pragma once

// H.264 decoding of the phone's camera into BGRA pictures. The Linux backend is libavcodec with
// libswscale; the picture size is read from the sequence parameter set by our own reader, so the
// size limits are checked before any decoder allocates a picture.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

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

// One decoded picture and the tag of the access unit it came from.
struct H264Picture {
  std::shared_ptr<const BGRAImage> image;
  std::int64_t tag = 0;
};

class H264Decoder {
 public:
  virtual ~H264Decoder() = default;
  // Decodes one access unit: its NAL units in order, each preceded by its length as 4 bytes
  // big-endian, parameter sets left out; `tag` comes back with the unit's picture. Gives the
  // pictures that are ready, cropped, in BGRA with opaque alpha and in the order they are shown:
  // one for this unit in a stream without reordered frames; none or several where the stream's
  // reordering holds pictures back, as few as it needs. Nothing (no list) when the decoder refuses
  // the unit, reports an error or yields a damaged picture. The colours follow the matrix and
  // range the stream names (unnamed: BT.709 from 720 lines up, BT.601 below). Pictures handed out
  // are not written again while anyone holds them. One decoder serves one thread at a time.
  virtual std::optional<std::vector<H264Picture>> decode(std::span<const std::uint8_t> sample,
                                                         std::int64_t tag) = 0;
};

// A decoder for the stream that these parameter sets (whole NAL units) describe; null when it
// cannot be started.
std::unique_ptr<H264Decoder> makeH264Decoder(std::span<const std::uint8_t> sps,
                                             std::span<const std::uint8_t> pps);

}  // namespace tessavue
