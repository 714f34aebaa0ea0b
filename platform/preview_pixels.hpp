#pragma once

// The window's preview of a captured frame: the 4:2:0 planes the encoder was given, turned into
// opaque pixels at the size the preview is shown, in one pass, interpolating between the nearest
// samples. The Linux backend is libswscale.

#include <cstddef>
#include <memory>

#include "platform/bgra_image.hpp"
#include "platform/yuv_image.hpp"

namespace tessavue {

// A rectangle of pixels: columns [left, right) of rows [top, bottom).
struct PixelArea {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  bool empty() const { return left >= right || top >= bottom; }
  friend bool operator==(const PixelArea&, const PixelArea&) = default;
};

class PreviewPixels {
 public:
  // The library's vector code writes whole blocks of pixels past a row's end: rows of a target
  // hold a multiple of this many pixels.
  static constexpr int rowAlignment = 64;

  PreviewPixels();
  ~PreviewPixels();
  PreviewPixels(const PreviewPixels&) = delete;
  PreviewPixels& operator=(const PreviewPixels&) = delete;

  // A target of `width` × `height` whose rows are padded as `draw` needs; throws
  // std::invalid_argument for sides outside 1 to `BGRAImage::maximumSide`.
  static BGRAImage blankTarget(int width, int height);

  // Fills `target` (its size kept, alpha opaque) with `image` scaled to that size. False when the
  // planes are not those of a whole picture or the target's rows are not padded as
  // `blankTarget` pads them. One converter serves one thread at a time.
  bool draw(const YUV420Image& image, BGRAImage& target);

  // The pixels of a `targetWidth` × `targetHeight` preview of a `frameWidth` × `frameHeight`
  // frame that can depend on the frame's pixels in `changed` (frame coordinates): clipped to the
  // target, empty when `changed` is.
  static PixelArea reach(int frameWidth, int frameHeight, int targetWidth, int targetHeight,
                         PixelArea changed);

  // As `draw`, for the pixels of `area` (clipped to the target): they come out exactly as `draw`
  // makes them. Pixels outside it keep their values or get those `draw` would give them.
  bool drawArea(const YUV420Image& image, BGRAImage& target, PixelArea area);

 private:
  struct Scaler;
  std::unique_ptr<Scaler> scaler;
};

}  // namespace tessavue
