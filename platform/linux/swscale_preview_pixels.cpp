/*
 * Turns planar YUV 4:2:0 pictures into BGRA pictures of another size with libswscale. A draw first
 * checks both images, then has the scaler reuse or rebuild its cached context, and finally
 * converts the whole picture in one call. Targets from blankTarget already have the row padding
 * that draw insists on. Drawing can replace the cached context, so calls on one object must not
 * overlap.
 */
#include <stdexcept>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/preview_pixels.hpp"

namespace tessavue {
namespace {

struct ContextDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Rounds the width up to whole alignment steps in pixels, then counts four bytes per pixel. With
// an alignment of 16, for example, 606 pixels become 608, a stride of 2432 bytes.
std::size_t paddedStride(int width) {
  const int alignment = PreviewPixels::rowAlignment;
  return static_cast<std::size_t>((width + alignment - 1) / alignment * alignment) * 4;
}

// The library gets bare pointers and strides, so buffer lengths have to be checked here. Chroma
// sizes round up: a picture 5 pixels wide needs 3 chroma samples per row.
bool usable(const YUV420Image& image) {
  const int chromaWidth = (image.width + 1) / 2;
  const int chromaHeight = (image.height + 1) / 2;
  return image.width >= 1 && image.height >= 1 && image.width <= BGRAImage::maximumSide &&
         image.height <= BGRAImage::maximumSide &&
         image.lumaStride >= static_cast<std::size_t>(image.width) &&
         image.lumaRows >= image.height &&
         image.chromaStride >= static_cast<std::size_t>(chromaWidth) &&
         image.chromaRows >= chromaHeight &&
         image.luma.size() >= image.lumaStride * static_cast<std::size_t>(image.lumaRows) &&
         image.blueDifference.size() >=
             image.chromaStride * static_cast<std::size_t>(image.chromaRows) &&
         image.redDifference.size() >=
             image.chromaStride * static_cast<std::size_t>(image.chromaRows);
}

}  // namespace

struct PreviewPixels::Scaler {
  std::unique_ptr<SwsContext, ContextDeleter> context;
  int sourceWidth = 0;
  int sourceHeight = 0;
  int targetWidth = 0;
  int targetHeight = 0;

  // A scaler for these sizes, made again only when one changes.
  bool prepare(int width, int height, int toWidth, int toHeight) {
    if (context && width == sourceWidth && height == sourceHeight && toWidth == targetWidth &&
        toHeight == targetHeight) {
      return true;
    }
    // Interpolated between the nearest samples, as the window's renderer scaled the preview
    // when it was drawn from the frame's own size: the same look, and cheaper than averaging
    // areas (0.35 ms against 0.43 ms at 606 × 341).
    context.reset(sws_getContext(width, height, AV_PIX_FMT_YUV420P, toWidth, toHeight,
                                 AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    if (!context) return false;
    // The planes are full-range BT.601, the form JPEG uses.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    // Contrast and saturation are 16.16 fixed point, so 65536 means 1.0, unchanged.
    constexpr int unity = 1 << 16;
    if (sws_setColorspaceDetails(context.get(), coefficients, /*srcRange=*/1, coefficients,
                                 /*dstRange=*/1, /*brightness=*/0, unity, unity) < 0) {
      // The stored sizes still describe the previous context. If this one were kept, a later call
      // with those old sizes would match and scale with the wrong context.
      context.reset();
      return false;
    }
    sourceWidth = width;
    sourceHeight = height;
    targetWidth = toWidth;
    targetHeight = toHeight;
    return true;
  }
};

PreviewPixels::PreviewPixels() : scaler(std::make_unique<Scaler>()) {}

PreviewPixels::~PreviewPixels() = default;

// Throws on a bad size, where draw returns false.
BGRAImage PreviewPixels::blankTarget(int width, int height) {
  if (width < 1 || height < 1 || width > BGRAImage::maximumSide ||
      height > BGRAImage::maximumSide) {
    throw std::invalid_argument("image size out of range");
  }
  BGRAImage image;
  image.width = width;
  image.height = height;
  image.stride = paddedStride(width);
  image.bytes.resize(image.stride * static_cast<std::size_t>(height));
  return image;
}

bool PreviewPixels::draw(const YUV420Image& image, BGRAImage& target) {
  // A tightly packed target can fail here: with an alignment of 16, a stride of 2424 bytes (606
  // pixels) is no multiple of 64.
  if (!usable(image) || target.width < 1 || target.height < 1 ||
      target.width > BGRAImage::maximumSide || target.height > BGRAImage::maximumSide ||
      target.stride % (static_cast<std::size_t>(rowAlignment) * 4) != 0 ||
      target.stride < static_cast<std::size_t>(target.width) * 4 ||
      target.bytes.size() < target.stride * static_cast<std::size_t>(target.height)) {
    return false;
  }
  if (!scaler->prepare(image.width, image.height, target.width, target.height)) return false;
  // Plane order is luma, blue difference, red difference; swapping the last two would exchange
  // blue and red tints.
  const std::uint8_t* planes[4] = {image.luma.data(), image.blueDifference.data(),
                                   image.redDifference.data(), nullptr};
  const int strides[4] = {static_cast<int>(image.lumaStride), static_cast<int>(image.chromaStride),
                          static_cast<int>(image.chromaStride), 0};
  std::uint8_t* out[4] = {target.bytes.data(), nullptr, nullptr, nullptr};
  const int outStrides[4] = {static_cast<int>(target.stride), 0, 0, 0};
  // The library returns the number of rows written, so fewer than the full height counts as
  // failure, and the target may then be partly overwritten.
  return sws_scale(scaler->context.get(), planes, strides, 0, image.height, out, outStrides) ==
         target.height;
}

// The library scales whole pictures only: any change may reach any pixel, and every pixel is
// drawn again.
PixelArea PreviewPixels::reach(int, int, int targetWidth, int targetHeight, PixelArea changed) {
  if (changed.empty() || targetWidth < 1 || targetHeight < 1) return {};
  return {0, 0, targetWidth, targetHeight};
}

// The area is ignored, so the whole source must be valid, not just the changed part.
bool PreviewPixels::drawArea(const YUV420Image& image, BGRAImage& target, PixelArea) {
  return draw(image, target);
}

}  // namespace tessavue
