#pragma once

// libswscale's area filter for every ratio, without the exact averages `makeImageScaler` uses for
// the usual ones: what those are measured against.

#include <memory>

#include "platform/image_scaler.hpp"

namespace tessavue {

std::unique_ptr<ImageScaler> makeLibraryImageScaler();

}  // namespace tessavue
