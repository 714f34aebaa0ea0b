#pragma once

// The colour at the centre of each quarter of an upright BGRA picture, as "RRGGBB": how
// media-harness reports a decoded camera frame in a form any phone implementation can check.

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/bgra_image.hpp"

namespace tessavue::testing {

inline std::string colourAt(const BGRAImage& image, int x, int y) {
  const std::uint8_t* pixel = image.row(y) + static_cast<std::size_t>(x) * 4;
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", pixel[2], pixel[1], pixel[0]);
  return text;
}

inline nlohmann::json quadrantColours(const BGRAImage& image) {
  const int left = image.width / 4;
  const int right = image.width * 3 / 4;
  const int top = image.height / 4;
  const int bottom = image.height * 3 / 4;
  return {{"topLeft", colourAt(image, left, top)},
          {"topRight", colourAt(image, right, top)},
          {"bottomLeft", colourAt(image, left, bottom)},
          {"bottomRight", colourAt(image, right, bottom)}};
}

}  // namespace tessavue::testing
