#include "camera-extension/linux/frame_converter.hpp"

#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tessavue::camera {
namespace {

AVPixelFormat pixelFormatOf(RawVideoFormat format) {
  switch (format) {
    case RawVideoFormat::i420:
      return AV_PIX_FMT_YUV420P;
    case RawVideoFormat::nv12:
      return AV_PIX_FMT_NV12;
    case RawVideoFormat::yuy2:
      return AV_PIX_FMT_YUYV422;
    case RawVideoFormat::bgra:
      break;
  }
  return AV_PIX_FMT_BGRA;
}

}  // namespace

RawVideoLayout layoutOf(RawVideoFormat format, int width, int height) {
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const auto chromaWidth = (w + 1) / 2;
  const auto chromaHeight = (h + 1) / 2;
  RawVideoLayout layout;
  switch (format) {
    case RawVideoFormat::bgra:
      layout.planes = 1;
      layout.strides[0] = w * 4;
      layout.size = w * 4 * h;
      break;
    case RawVideoFormat::yuy2:
      layout.planes = 1;
      layout.strides[0] = chromaWidth * 4;
      layout.size = chromaWidth * 4 * h;
      break;
    case RawVideoFormat::i420:
      layout.planes = 3;
      layout.strides = {w, chromaWidth, chromaWidth};
      layout.offsets = {0, w * h, w * h + chromaWidth * chromaHeight};
      layout.size = w * h + 2 * chromaWidth * chromaHeight;
      break;
    case RawVideoFormat::nv12:
      layout.planes = 2;
      layout.strides = {w, chromaWidth * 2};
      layout.offsets = {0, w * h};
      layout.size = w * h + chromaWidth * 2 * chromaHeight;
      break;
  }
  return layout;
}

std::unique_ptr<FrameConverter> FrameConverter::create(RawVideoFormat format) {
  SwsContext* context = nullptr;
  if (format != RawVideoFormat::bgra) {
    // Same size in and out, so the filter only shapes the chroma subsampling: bilinear averages
    // neighbouring pixels where point sampling would alias edges into colour fringes.
    context = sws_getContext(frameWidth, frameHeight, AV_PIX_FMT_BGRA, frameWidth, frameHeight,
                             pixelFormatOf(format), SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!context) return nullptr;
    // Full-range RGB in, BT.601 limited-range YUV out, stated rather than left to defaults.
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(context, bt601, 1, bt601, 0, 0, 1 << 16, 1 << 16);
  }
  return std::unique_ptr<FrameConverter>(new FrameConverter(format, context));
}

FrameConverter::FrameConverter(RawVideoFormat format, SwsContext* context)
    : target(format), planes(layoutOf(format, frameWidth, frameHeight)), context(context) {}

FrameConverter::~FrameConverter() { sws_freeContext(context); }

bool FrameConverter::convert(const CameraImage& image, std::uint8_t* destination) const {
  if (!image.data || image.width != frameWidth || image.height != frameHeight ||
      image.pixelFormat != pixelFormatBGRA ||
      image.bytesPerRow < static_cast<std::size_t>(frameWidth) * 4) {
    return false;
  }
  if (!context) {
    const auto row = planes.strides[0];
    if (image.bytesPerRow == row) {
      std::memcpy(destination, image.data, planes.size);
    } else {
      for (int line = 0; line < frameHeight; ++line) {
        std::memcpy(destination + static_cast<std::size_t>(line) * row,
                    image.data + static_cast<std::size_t>(line) * image.bytesPerRow, row);
      }
    }
    return true;
  }
  const std::uint8_t* sources[1] = {image.data};
  const int sourceStrides[1] = {static_cast<int>(image.bytesPerRow)};
  std::uint8_t* destinations[4] = {};
  int destinationStrides[4] = {};
  for (int plane = 0; plane < planes.planes; ++plane) {
    destinations[plane] = destination + planes.offsets[static_cast<std::size_t>(plane)];
    destinationStrides[plane] = static_cast<int>(planes.strides[static_cast<std::size_t>(plane)]);
  }
  return sws_scale(context, sources, sourceStrides, 0, frameHeight, destinations,
                   destinationStrides) == frameHeight;
}

}  // namespace tessavue::camera
