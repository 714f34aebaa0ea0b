#pragma once

// The window's preview of a captured frame: the 4:2:0 planes the encoder was given, turned into
// opaque pixels at the size the preview is shown, in one pass, interpolating between the nearest
// samples. The Linux backend is libswscale.

#include <cstddef>
#include <memory>

#include "platform/bgra_image.hpp"
#include "platform/yuv_image.hpp"

namespace tessavue {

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

 private:
  struct Scaler;
  std::unique_ptr<Scaler> scaler;
};

}  // namespace tessavue
