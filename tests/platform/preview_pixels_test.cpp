// The window's preview pixels: the encoder's planes at the size the preview is shown, against a
// double-precision conversion written from the sampling's definition; parts of a preview against
// the whole, the portable code against the vector code, and the part of a preview a change of the
// frame reaches against the pixels that really change.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/area_scaling.hpp"
#include "platform/preview_pixels.hpp"

namespace tessavue {
namespace {

// Sixteen flat blocks of distinct colours (blue, green, red), four across and four down.
constexpr int blocksAcross = 4;
constexpr std::array<std::array<std::uint8_t, 3>, 16> blockColours = {{
    {240, 20, 20},
    {20, 240, 20},
    {20, 20, 240},
    {230, 230, 30},  //
    {30, 230, 230},
    {230, 30, 230},
    {128, 128, 128},
    {250, 250, 250},  //
    {5, 5, 5},
    {90, 160, 40},
    {40, 90, 160},
    {160, 40, 90},  //
    {200, 120, 60},
    {60, 200, 120},
    {120, 60, 200},
    {180, 180, 100},
}};

int blockAt(int x, int y, int width, int height) {
  return (y * blocksAcross / height) * blocksAcross + x * blocksAcross / width;
}

YUV420Image blocksPicture(int width, int height) {
  auto pixels = BGRAImage::blank(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto& colour = blockColours[static_cast<std::size_t>(blockAt(x, y, width, height))];
      std::uint8_t* pixel = pixels.row(y) + x * 4;
      pixel[0] = colour[0];
      pixel[1] = colour[1];
      pixel[2] = colour[2];
      pixel[3] = 255;
    }
  }
  auto planes = YUV420Image::blank(width, height);
  AreaScaler converter;
  EXPECT_TRUE(converter.convertToPlanes(pixels.view(), planes, 0, planes.lumaRows));
  return planes;
}

TEST(PreviewPixels, ShowsTheFrameAtTheSizeItIsShown) {
  // The card in a window of 1100 points, the frame's own size, an odd size, and an enlargement.
  const struct {
    int frameWidth, frameHeight, width, height;
  } cases[] = {
      {1280, 720, 606, 341},  {1280, 720, 1280, 720}, {1280, 720, 321, 181},
      {1024, 768, 1200, 900}, {1280, 800, 606, 379},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frameWidth) + "x" + std::to_string(c.frameHeight) + " shown " +
                 std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto frame = blocksPicture(c.frameWidth, c.frameHeight);
    auto shown = PreviewPixels::blankTarget(c.width, c.height);
    PreviewPixels pixels;
    ASSERT_TRUE(pixels.draw(frame, shown));
    // Every shown pixel whose part of the frame lies inside one block has that block's colour,
    // within the rounding of the two colour conversions; so the picture is neither shifted,
    // cropped nor stretched, and its colours are those of the frame.
    int compared = 0;
    const double scaleX = static_cast<double>(c.frameWidth) / c.width;
    const double scaleY = static_cast<double>(c.frameHeight) / c.height;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const double sourceX = (x + 0.5) * scaleX;
        const double sourceY = (y + 0.5) * scaleY;
        // The filter reaches about one pixel each way, two for the halved colour.
        const int margin = 3 + static_cast<int>(std::max(scaleX, scaleY));
        const int block = blockAt(static_cast<int>(sourceX), static_cast<int>(sourceY),
                                  c.frameWidth, c.frameHeight);
        bool inside = true;
        for (const int dy : {-margin, margin}) {
          for (const int dx : {-margin, margin}) {
            const int sx = std::clamp(static_cast<int>(sourceX) + dx, 0, c.frameWidth - 1);
            const int sy = std::clamp(static_cast<int>(sourceY) + dy, 0, c.frameHeight - 1);
            inside = inside && blockAt(sx, sy, c.frameWidth, c.frameHeight) == block;
          }
        }
        if (!inside) continue;
        const auto& colour = blockColours[static_cast<std::size_t>(block)];
        const std::uint8_t* pixel = shown.row(y) + x * 4;
        for (int channel = 0; channel < 3; ++channel) {
          ASSERT_LE(std::abs(pixel[channel] - colour[static_cast<std::size_t>(channel)]), 4)
              << "pixel " << x << "," << y << " channel " << channel;
        }
        ASSERT_EQ(pixel[3], 255);
        ++compared;
      }
    }
    EXPECT_GT(compared, c.width * c.height / 2);
  }
}

TEST(PreviewPixels, RefusesWhatItCannotFill) {
  const auto frame = blocksPicture(64, 32);
  PreviewPixels pixels;
  auto packed = BGRAImage::blank(30, 20);  // rows without the padding the converter needs
  EXPECT_FALSE(pixels.draw(frame, packed));
  YUV420Image torn = frame;
  torn.luma.resize(10);
  auto shown = PreviewPixels::blankTarget(30, 20);
  EXPECT_FALSE(pixels.draw(torn, shown));
  EXPECT_FALSE(pixels.drawArea(torn, shown, {0, 0, 5, 5}));
  EXPECT_FALSE(pixels.drawArea(frame, packed, {0, 0, 5, 5}));
  EXPECT_THROW(PreviewPixels::blankTarget(0, 20), std::invalid_argument);
  EXPECT_TRUE(pixels.draw(frame, shown));
  // An area outside the target draws nothing, and is no failure.
  auto kept = shown;
  EXPECT_TRUE(pixels.drawArea(frame, shown, {40, 0, 50, 20}));
  EXPECT_TRUE(pixels.drawArea(frame, shown, {5, 5, 5, 10}));
  EXPECT_EQ(shown.bytes, kept.bytes);
}

// Planes of random samples in [low, high], padding included (the converter must not read it).
YUV420Image randomPicture(int width, int height, unsigned seed, int low = 0, int high = 255) {
  auto planes = YUV420Image::blank(width, height);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(low, high);
  for (Bytes* plane : {&planes.luma, &planes.blueDifference, &planes.redDifference}) {
    for (auto& byte : *plane) byte = static_cast<std::uint8_t>(sample(random));
  }
  return planes;
}

struct Size {
  int width, height;
};

std::string describe(Size frame, Size shown) {
  return std::to_string(frame.width) + "x" + std::to_string(frame.height) + " shown " +
         std::to_string(shown.width) + "x" + std::to_string(shown.height);
}

// The sampling as it is defined, in double precision: for a target position of an axis, the
// plane position (x + 0.5) * side / target - 0.5 (the colour planes' side counting half the
// frame's), clamped, between the two nearest samples.
struct Sample {
  int first, next;
  double weight;  // of next
};

Sample sampleAt(int x, double side, int target, int samples) {
  double position = (x + 0.5) * side / target - 0.5;
  position = std::clamp(position, 0.0, static_cast<double>(samples - 1));
  const int first = static_cast<int>(std::floor(position));
  return {first, std::min(first + 1, samples - 1), position - first};
}

double interpolated(const Bytes& plane, std::size_t stride, Sample across, Sample down) {
  auto at = [&](int x, int y) {
    return static_cast<double>(
        plane[stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x)]);
  };
  const double top = at(across.first, down.first) * (1 - across.weight) +
                     at(across.next, down.first) * across.weight;
  const double bottom = at(across.first, down.next) * (1 - across.weight) +
                        at(across.next, down.next) * across.weight;
  return top * (1 - down.weight) + bottom * down.weight;
}

std::array<int, 3> referencePixel(const YUV420Image& frame, int width, int height, int x, int y) {
  const int chromaWidth = (frame.width + 1) / 2;
  const int chromaHeight = (frame.height + 1) / 2;
  const double luma =
      interpolated(frame.luma, frame.lumaStride, sampleAt(x, frame.width, width, frame.width),
                   sampleAt(y, frame.height, height, frame.height));
  const Sample chromaAcross = sampleAt(x, frame.width / 2.0, width, chromaWidth);
  const Sample chromaDown = sampleAt(y, frame.height / 2.0, height, chromaHeight);
  const double cb =
      interpolated(frame.blueDifference, frame.chromaStride, chromaAcross, chromaDown) - 128;
  const double cr =
      interpolated(frame.redDifference, frame.chromaStride, chromaAcross, chromaDown) - 128;
  auto byte = [](double value) {
    return static_cast<int>(std::clamp(std::round(value), 0.0, 255.0));
  };
  return {byte(luma + 1.772 * cb), byte(luma - 0.344136 * cb - 0.714136 * cr),
          byte(luma + 1.402 * cr)};
}

std::vector<PreviewPixelsCode> codes() {
  std::vector<PreviewPixelsCode> all{PreviewPixelsCode::portable};
  if (PreviewPixels::supports(PreviewPixelsCode::avx2)) all.push_back(PreviewPixelsCode::avx2);
  return all;
}

std::string nameOf(PreviewPixelsCode code) {
  return code == PreviewPixelsCode::portable ? "portable" : "avx2";
}

// The shown size with the frame's, odd sides, a single pixel, both enlargements, and reductions
// whose pixel pairs the vector code picks in each of its ways (up to a half, up to a sixth,
// beyond).
const struct {
  Size frame, shown;
} sizes[] = {
    {{1280, 720}, {606, 341}},  {{1280, 720}, {1280, 720}}, {{1279, 719}, {321, 181}},
    {{1279, 719}, {1279, 719}}, {{64, 36}, {203, 117}},     {{1, 1}, {1, 1}},
    {{1, 1}, {37, 5}},          {{5, 3}, {1, 1}},           {{3, 500}, {1, 17}},
    {{1280, 800}, {1211, 757}}, {{1280, 720}, {250, 141}},  {{1280, 720}, {97, 55}},
    {{17, 9}, {16, 64}},
};

TEST(PreviewPixels, MatchesTheSamplingAsDefined) {
  for (const auto code : codes()) {
    PreviewPixels pixels(code);
    for (const auto& c : sizes) {
      SCOPED_TRACE(nameOf(code) + " " + describe(c.frame, c.shown));
      const auto frame = randomPicture(c.frame.width, c.frame.height,
                                       static_cast<unsigned>(c.frame.width * 31 + c.shown.width));
      auto shown = PreviewPixels::blankTarget(c.shown.width, c.shown.height);
      ASSERT_TRUE(pixels.draw(frame, shown));
      for (int y = 0; y < c.shown.height; ++y) {
        for (int x = 0; x < c.shown.width; ++x) {
          const auto expected = referencePixel(frame, c.shown.width, c.shown.height, x, y);
          const std::uint8_t* pixel = shown.row(y) + x * 4;
          for (int channel = 0; channel < 3; ++channel) {
            ASSERT_LE(std::abs(pixel[channel] - expected[static_cast<std::size_t>(channel)]), 1)
                << "pixel " << x << "," << y << " channel " << channel;
          }
          ASSERT_EQ(pixel[3], 255) << "pixel " << x << "," << y;
        }
      }
    }
  }
}

bool sameVisiblePixels(const BGRAImage& a, const BGRAImage& b, int& x, int& y) {
  for (y = 0; y < a.height; ++y) {
    for (x = 0; x < a.width; ++x) {
      if (std::memcmp(a.row(y) + x * 4, b.row(y) + x * 4, 4) != 0) return false;
    }
  }
  return true;
}

TEST(PreviewPixels, EveryCodeGivesTheSamePixels) {
  if (!PreviewPixels::supports(PreviewPixelsCode::avx2)) {
    GTEST_SKIP() << "this processor has no AVX2";
  }
  PreviewPixels portable(PreviewPixelsCode::portable);
  PreviewPixels vector(PreviewPixelsCode::avx2);
  for (const auto& c : sizes) {
    SCOPED_TRACE(describe(c.frame, c.shown));
    // Noise, and the extremes that the arithmetic's ranges and clamping meet.
    for (const auto& [low, high] : {std::pair{0, 255}, std::pair{0, 0}, std::pair{255, 255}}) {
      auto frame = randomPicture(c.frame.width, c.frame.height, 7, low, high);
      if (low == high) {
        // Saturated colours: full luma against no colour and the reverse.
        std::fill(frame.blueDifference.begin(), frame.blueDifference.end(), 255 - low);
        std::fill(frame.redDifference.begin(), frame.redDifference.end(), low);
      }
      auto one = PreviewPixels::blankTarget(c.shown.width, c.shown.height);
      auto other = PreviewPixels::blankTarget(c.shown.width, c.shown.height);
      ASSERT_TRUE(portable.draw(frame, one));
      ASSERT_TRUE(vector.draw(frame, other));
      int x = 0;
      int y = 0;
      EXPECT_TRUE(sameVisiblePixels(one, other, x, y)) << "pixel " << x << "," << y;
    }
  }
}

TEST(PreviewPixels, PartsOfAPreviewAreThoseOfTheWhole) {
  constexpr std::uint8_t untouched = 0x5A;
  std::mt19937 random(2027);
  for (const auto code : codes()) {
    // One converter across all sizes and parts: the tables it keeps follow the sizes.
    PreviewPixels pixels(code);
    for (const auto& c : sizes) {
      SCOPED_TRACE(nameOf(code) + " " + describe(c.frame, c.shown));
      const auto frame = randomPicture(c.frame.width, c.frame.height, random());
      auto whole = PreviewPixels::blankTarget(c.shown.width, c.shown.height);
      ASSERT_TRUE(pixels.draw(frame, whole));
      for (int round = 0; round < 12; ++round) {
        std::uniform_int_distribution<int> across(-2, c.shown.width + 2);
        std::uniform_int_distribution<int> down(-2, c.shown.height + 2);
        int left = across(random);
        int right = across(random);
        int top = down(random);
        int bottom = down(random);
        if (left > right) std::swap(left, right);
        if (top > bottom) std::swap(top, bottom);
        if (round == 0) {  // a single pixel
          left = std::min(left, c.shown.width - 1);
          top = std::min(top, c.shown.height - 1);
          right = left + 1;
          bottom = top + 1;
        }
        const PixelArea area{left, top, right, bottom};
        SCOPED_TRACE("area " + std::to_string(left) + "," + std::to_string(top) + " to " +
                     std::to_string(right) + "," + std::to_string(bottom));
        auto part = PreviewPixels::blankTarget(c.shown.width, c.shown.height);
        std::fill(part.bytes.begin(), part.bytes.end(), untouched);
        ASSERT_TRUE(pixels.drawArea(frame, part, area));
        for (int y = 0; y < c.shown.height; ++y) {
          for (int x = 0; x < c.shown.width; ++x) {
            const std::uint8_t* got = part.row(y) + x * 4;
            const bool same = std::memcmp(got, whole.row(y) + x * 4, 4) == 0;
            const bool inside = x >= left && x < right && y >= top && y < bottom;
            const bool kept = std::all_of(got, got + 4, [](auto b) { return b == untouched; });
            ASSERT_TRUE(same || (!inside && kept))
                << "pixel " << x << "," << y << (inside ? " inside" : " outside");
          }
        }
      }
    }
  }
}

// The part of a frame whose samples a change of `changed` touches: its luma samples, and the
// colour samples of the 2 × 2 pixels they share.
void change(YUV420Image& frame, const PixelArea& changed, std::mt19937& random) {
  std::uniform_int_distribution<int> bright(155, 255);
  for (int y = changed.top; y < changed.bottom; ++y) {
    for (int x = changed.left; x < changed.right; ++x) {
      frame.luma[frame.lumaStride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(bright(random));
    }
  }
  for (int y = changed.top / 2; y < (changed.bottom + 1) / 2; ++y) {
    for (int x = changed.left / 2; x < (changed.right + 1) / 2; ++x) {
      const std::size_t at =
          frame.chromaStride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x);
      frame.blueDifference[at] = static_cast<std::uint8_t>(bright(random));
      frame.redDifference[at] = static_cast<std::uint8_t>(bright(random));
    }
  }
}

TEST(PreviewPixels, ReachHoldsEveryPixelAChangeAltersAndLittleMore) {
  std::mt19937 random(22);
  PreviewPixels pixels;
  for (const auto& c : sizes) {
    SCOPED_TRACE(describe(c.frame, c.shown));
    const int width = c.shown.width;
    const int height = c.shown.height;
    for (int round = 0; round < 16; ++round) {
      auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
      };
      const int left = between(0, c.frame.width - 1);
      const int top = between(0, c.frame.height - 1);
      // Every other change is small, as a cursor or a typed letter makes.
      const int right = round % 2 == 0 ? std::min(left + 1 + round, c.frame.width)
                                       : between(left + 1, c.frame.width);
      const int bottom = round % 2 == 0 ? std::min(top + 1 + round / 2, c.frame.height)
                                        : between(top + 1, c.frame.height);
      const PixelArea changed{left, top, right, bottom};
      SCOPED_TRACE("change " + std::to_string(left) + "," + std::to_string(top) + " to " +
                   std::to_string(right) + "," + std::to_string(bottom));
      // Dark before, bright after: every pixel that depends on the change with a weight of any
      // size differs.
      auto before = randomPicture(c.frame.width, c.frame.height, random(), 0, 100);
      auto after = before;
      change(after, changed, random);
      auto one = PreviewPixels::blankTarget(width, height);
      auto other = PreviewPixels::blankTarget(width, height);
      ASSERT_TRUE(pixels.draw(before, one));
      ASSERT_TRUE(pixels.draw(after, other));
      PixelArea differs{width, height, 0, 0};
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          if (std::memcmp(one.row(y) + x * 4, other.row(y) + x * 4, 4) == 0) continue;
          differs = {std::min(differs.left, x), std::min(differs.top, y),
                     std::max(differs.right, x + 1), std::max(differs.bottom, y + 1)};
        }
      }
      const PixelArea reach =
          PreviewPixels::reach(c.frame.width, c.frame.height, width, height, changed);
      if (differs.empty()) {
        // A reduction may pass over a changed sample; then little is reached, if anything.
        EXPECT_LE((reach.right - reach.left) * (reach.bottom - reach.top), 4);
        continue;
      }
      // Never too small.
      EXPECT_LE(reach.left, differs.left);
      EXPECT_LE(reach.top, differs.top);
      EXPECT_GE(reach.right, differs.right);
      EXPECT_GE(reach.bottom, differs.bottom);
      // Within a pixel of what changes, and of the change mapped to the target widened by the
      // samples' reach (a luma sample each way, and the colour samples' two).
      EXPECT_GE(reach.left, differs.left - 1);
      EXPECT_GE(reach.top, differs.top - 1);
      EXPECT_LE(reach.right, differs.right + 1);
      EXPECT_LE(reach.bottom, differs.bottom + 1);
      const double scaleX = static_cast<double>(width) / c.frame.width;
      const double scaleY = static_cast<double>(height) / c.frame.height;
      EXPECT_GE(reach.left, std::floor((left - 3) * scaleX) - 1);
      EXPECT_GE(reach.top, std::floor((top - 3) * scaleY) - 1);
      EXPECT_LE(reach.right, std::ceil((right + 3) * scaleX) + 1);
      EXPECT_LE(reach.bottom, std::ceil((bottom + 3) * scaleY) + 1);
    }
  }
}

TEST(PreviewPixels, ReachesNothingForNoChangeAndStaysInTheTarget) {
  const struct {
    PixelArea changed, expected;
  } cases[] = {
      {{10, 10, 10, 20}, {}},                        // no columns
      {{-50, -50, -10, -10}, {}},                    // beside the frame
      {{1280, 0, 1300, 720}, {}},                    // beyond its right side
      {{-100, -100, 2000, 2000}, {0, 0, 606, 341}},  // more than the whole frame
      {{0, 0, 1280, 720}, {0, 0, 606, 341}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PreviewPixels::reach(1280, 720, 606, 341, c.changed), c.expected)
        << c.changed.left << "," << c.changed.top << " to " << c.changed.right << ","
        << c.changed.bottom;
  }
  EXPECT_TRUE(PreviewPixels::reach(0, 720, 606, 341, {0, 0, 10, 10}).empty());
  EXPECT_TRUE(PreviewPixels::reach(1280, 720, 606, 0, {0, 0, 10, 10}).empty());
}

}  // namespace
}  // namespace tessavue
