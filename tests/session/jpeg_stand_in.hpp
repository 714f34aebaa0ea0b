#pragma once

// A JPEG stand-in for screen frames: the host never looks inside a picture, so the start-of-image
// marker and then a marker byte throughout are enough to tell the pictures apart.

#include <cstddef>
#include <cstdint>

#include "common/bytes.hpp"

namespace tessavue::testing {

// `size` is at least 3, so the marker byte follows the start-of-image marker.
inline Bytes jpegStandIn(std::uint8_t marker, std::size_t size) {
  Bytes bytes(size, marker);
  bytes[0] = 0xFF;
  bytes[1] = 0xD8;
  return bytes;
}

}  // namespace tessavue::testing
