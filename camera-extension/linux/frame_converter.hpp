#pragma once

// Turns the device's BGRA frames into the raw layouts that camera consumers take. One converter
// per negotiated format; it converts each frame once, straight into the destination buffer. YUV
// output is BT.601 limited range (what webcams deliver and what consumers assume for a camera),
// with chroma averaged over its neighbours rather than point-sampled.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "camera-extension/camera_device.hpp"

struct SwsContext;

namespace tessavue::camera {

enum class RawVideoFormat { bgra, i420, nv12, yuy2 };

// Planes laid out one after another in a single block, each row tightly packed: the layout
// PipeWire and GStreamer assume for a buffer with one data block, and what V4L2 writes carry.
struct RawVideoLayout {
  int planes = 0;
  std::array<std::size_t, 3> offsets{};
  std::array<std::size_t, 3> strides{};
  std::size_t size = 0;
};

RawVideoLayout layoutOf(RawVideoFormat format, int width, int height);

class FrameConverter {
 public:
  // Nothing when the conversion cannot be set up.
  static std::unique_ptr<FrameConverter> create(RawVideoFormat format);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  RawVideoFormat format() const { return target; }
  const RawVideoLayout& layout() const { return planes; }
  // Writes `image` (BGRA, frameWidth x frameHeight) into `destination`, which holds at least
  // layout().size bytes; false when the image does not fit the converter.
  bool convert(const CameraImage& image, std::uint8_t* destination) const;

 private:
  FrameConverter(RawVideoFormat format, SwsContext* context);
  RawVideoFormat target;
  RawVideoLayout planes;
  SwsContext* context;  // none for BGRA, which is copied
};

}  // namespace tessavue::camera
