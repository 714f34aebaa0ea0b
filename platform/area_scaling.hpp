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

namespace tessavue {

// The portable code gives the same pixels as the vector code; it is there for processors without
// SSE2 and for comparing the two.
enum class AreaScalingCode { portable, fastest };

class AreaScaler {
 public:
  // True when both axes reduce by one of the ratios above.
  static bool handles(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

  // Fills `target` from `source`, reading no byte beyond each source row's width * 4 and writing
  // none beyond each target row's. False, with nothing written, when the sizes are not such a
  // ratio or a view is unusable. One scaler serves one thread at a time.
  bool scale(const BGRAImageView& source, const BGRAImageTarget& target,
             AreaScalingCode code = AreaScalingCode::fastest);

 private:
  std::vector<std::uint16_t> sums;  // two rows' weighted sums, reused for every pair of rows
};

}  // namespace tessavue
