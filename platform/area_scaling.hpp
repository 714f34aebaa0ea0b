#pragma once

// Exact area averaging for the reductions a screen capture meets most: every axis kept (1:1),
// halved (2:1), reduced to two thirds (3:2) or to a third (3:1). A 1920×1080 screen sent at
// 1280×720 is 3:2 on both axes; a 2560×1440 one is 2:1, a 3840×2160 one 3:1. Each output pixel is
// the average of the source area it covers, rounded to nearest, with opaque alpha. Far cheaper
// than a general filter, which is kept for every other ratio.

#include <cstdint>
#include <vector>

#include "platform/bgra_image.hpp"
#include "platform/image_scaler.hpp"
#include "platform/yuv_image.hpp"

namespace tessavue {

// Every code gives the same pixels: the portable one is there for processors without SSE2 and for
// comparing; AVX2 is chosen at run time where the processor has it. `fastest` is the widest the
// processor runs.
enum class AreaScalingCode { portable, sse2, avx2, fastest };

class AreaScaler {
 public:
  // True when both axes reduce by one of the ratios above.
  static bool handles(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

  // Fills `target` from `source`, reading no byte beyond each source row's width * 4 and writing
  // none beyond each target row's. False, with nothing written, when the sizes are not such a
  // ratio or a view is unusable. One scaler serves one thread at a time.
  bool scale(const BGRAImageView& source, const BGRAImageTarget& target,
             AreaScalingCode code = AreaScalingCode::fastest);

  // The same straight into the 4:2:0 planes of `target`, for its rows [firstRow, endRow) (even,
  // padding rows included, which repeat the picture's last row), leaving the other rows as they
  // are. Each row pair goes through the first-level cache as pixels and is converted from there.
  bool scaleToPlanes(const BGRAImageView& source, YUV420Image& target, int firstRow, int endRow,
                     AreaScalingCode code = AreaScalingCode::fastest);
  // The same for columns [firstColumn, endColumn) of those rows alone (multiples of 16 within
  // the planes' padded width; the padding columns repeat the picture's last column).
  bool scaleToPlanes(const BGRAImageView& source, YUV420Image& target, int firstRow, int endRow,
                     int firstColumn, int endColumn,
                     AreaScalingCode code = AreaScalingCode::fastest);

  // Converts rows [firstRow, endRow) of a picture of the target's size into its planes, with the
  // same conversion as `scaleToPlanes`.
  bool convertToPlanes(const BGRAImageView& source, YUV420Image& target, int firstRow, int endRow,
                       AreaScalingCode code = AreaScalingCode::fastest);

  // Whether this processor runs `code`.
  static bool supports(AreaScalingCode code);

 private:
  std::vector<std::uint16_t> sums;    // two rows' weighted sums, reused for every pair of rows
  std::vector<std::uint8_t> scratch;  // two rows of pixels on their way into the planes
};

}  // namespace tessavue
