#pragma once

// H.264 streams made in the test with libx264 (through libavcodec), as a phone would send them:
// Annex-B access units, parameter sets with every IDR, no reordered frames unless asked for.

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

// The colour matrix the stream's parameters name, as phone encoders tag them.
enum class ColourMatrix { unspecified, bt601, bt709 };

struct H264StreamOptions {
  int width = 320;
  int height = 240;
  int frames = 1;
  int keyframeInterval = 250;  // frames from one IDR to the next
  Quadrants quadrants = testQuadrants;
  // The colours are coded with this matrix (unspecified: BT.709 from 720 lines up, BT.601 below,
  // as decoders assume) in limited or full range, and the stream says so.
  ColourMatrix matrix = ColourMatrix::unspecified;
  bool fullRange = false;
  // B-frames between reference frames: the pictures then come out of the encoder in another order
  // than they are shown.
  int bFrames = 0;
  int slices = 1;  // per picture
  // A textured scene that moves and a little sensor noise instead of flat quadrants: what a
  // camera sends and what it costs to decode.
  bool cameraLike = false;
  int qp = 12;
  const char* preset = "ultrafast";
};

// One access unit in Annex-B form, in the order it is sent, and the frame number it is shown at.
struct H264AccessUnit {
  Bytes data;
  std::int64_t shownAt = 0;
};

// One access unit per frame, in sending order.
std::vector<Bytes> makeH264Stream(const H264StreamOptions& options);
std::vector<H264AccessUnit> makeH264AccessUnits(const H264StreamOptions& options);

// Frame `i` of a stream has a bright mark at this column of its top rows, so a picture can be
// traced back to the frame it shows.
inline int markColumn(int frame, int width) { return (frame * 8) % width; }
// The column of the brightest mark in the top rows of a decoded picture.
int findMarkColumn(const BGRAImage& picture);

// The NAL unit type of every unit of an access unit, in order.
std::vector<int> unitTypes(const Bytes& accessUnit);

// The colour at the centre of each quarter of a BGRA picture.
Quadrants sampleQuadrants(const BGRAImage& picture);

// Whether two colours agree within what lossy coding leaves.
bool near(const Colour& a, const Colour& b, int tolerance = 40);

}  // namespace tessavue::testing
