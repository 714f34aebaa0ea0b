#pragma once

// The window's preview of a captured frame: the 4:2:0 planes the encoder was given, turned into
// opaque pixels at the size the preview is shown, in one pass, interpolating between the nearest
// samples.
//
// Every target pixel is a function of the planes, the target's size and its own place alone, so
// any part of a preview can be made again on its own and matches the whole. Across each axis, the
// target pixel x of w stands at luma position (x + 0.5) * W / w - 0.5 of a frame of W, and at
// (x + 0.5) * (W / 2) / w - 0.5 on the halved colour planes, whose samples sit at the centres of
// the 2 × 2 luma pixels they cover; each position is clamped to its plane and interpolated
// between the two nearest samples with weights of 2^-14. Luma and colour then become blue,
// green and red by full-range BT.601 (the form JPEG uses), rounded and clamped, alpha opaque.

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

// Every code gives the same pixels: the portable one is there for processors without AVX2 and for
// comparing; `fastest` is the widest the processor runs.
enum class PreviewPixelsCode { portable, avx2, fastest };

class PreviewPixels {
 public:
  // The converter writes whole blocks of pixels past a row's end (with the values of the row's
  // last pixel): rows of a target hold a multiple of this many pixels.
  static constexpr int rowAlignment = 64;

  PreviewPixels();
  // A converter that runs `code` where the processor has it, and the portable code elsewhere.
  explicit PreviewPixels(PreviewPixelsCode code);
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
  // frame that can depend on the frame's pixels in `changed` (frame coordinates): those whose
  // luma samples or colour samples include one of them, within a pixel. Clipped to the target;
  // empty when `changed` is (after clipping to the frame) or a size is out of range.
  static PixelArea reach(int frameWidth, int frameHeight, int targetWidth, int targetHeight,
                         PixelArea changed);

  // As `draw`, for the pixels of `area` (clipped to the target): they come out exactly as `draw`
  // makes them. Pixels outside it keep their values or get those `draw` would give them.
  bool drawArea(const YUV420Image& image, BGRAImage& target, PixelArea area);

  // Whether this processor runs `code`.
  static bool supports(PreviewPixelsCode code);

 private:
  struct Scaler;
  std::unique_ptr<Scaler> scaler;
};

}  // namespace tessavue
