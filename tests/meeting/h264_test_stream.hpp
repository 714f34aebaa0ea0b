#pragma once

// H.264 streams made in the test with libx264 (through libavcodec), as a phone would send them:
// Annex-B access units, parameter sets with every IDR, no reordered frames.

#include <array>
#include <cstdint>
#include <vector>

#include "common/bytes.hpp"
#include "platform/bgra_image.hpp"

namespace tessavue::testing {

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// Top left, top right, bottom left, bottom right.
using Quadrants = std::array<Colour, 4>;
inline constexpr Quadrants testQuadrants{Colour{220, 30, 30}, Colour{30, 200, 30},
                                         Colour{30, 30, 220}, Colour{230, 230, 230}};

struct H264StreamOptions {
  int width = 320;
  int height = 240;
  int frames = 1;
  int keyframeInterval = 250;  // frames from one IDR to the next
  Quadrants quadrants = testQuadrants;
};

// One access unit per frame, each in Annex-B form.
std::vector<Bytes> makeH264Stream(const H264StreamOptions& options);

// The NAL unit type of every unit of an access unit, in order.
std::vector<int> unitTypes(const Bytes& accessUnit);

// The colour at the centre of each quarter of a BGRA picture.
Quadrants sampleQuadrants(const BGRAImage& picture);

// Whether two colours agree within what lossy coding leaves.
bool near(const Colour& a, const Colour& b, int tolerance = 40);

}  // namespace tessavue::testing
