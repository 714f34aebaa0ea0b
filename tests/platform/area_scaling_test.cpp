// The exact area averages of the usual screen reductions against a plain box filter written from
// the definition, and the scaler's choice between them and libswscale.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/area_scaling.hpp"
#include "platform/image_scaler.hpp"

namespace tessavue {
namespace {

// These two fillers mark bytes that are not picture. Sources are filled with the first before
// their pixels are drawn, so a scaler that reads past a row's end mixes foreign values into its
// averages and misses the reference. Targets are filled with the second before scaling, so a
// changed byte between rows, or any changed byte after a refused call, shows up as a write that
// should not have happened. They differ, so source padding copied into a target's padding is
// noticed too.
constexpr std::uint8_t padding = 0xEE;
constexpr std::uint8_t canary = 0xA5;

// Pixels in memory sized to the last byte a scaler may touch, so a sanitizer build catches any
// read or write beyond it; the bytes between rows hold a marker.
struct Pixels {
  std::vector<std::uint8_t> bytes;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;

  // The last row has no padding after it: a 2x2 picture with a stride of 12 takes 12 * 1 + 8 = 20
  // bytes, not 24. The height must be at least 1, and the stride at least four bytes per pixel,
  // for the size to be right.
  Pixels(int width, int height, std::size_t stride, std::uint8_t fill)
      : bytes(stride * static_cast<std::size_t>(height - 1) + static_cast<std::size_t>(width) * 4,
              fill),
        width(width),
        height(height),
        stride(stride) {}

  std::uint8_t* pixel(int x, int y) {
    return bytes.data() + stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * 4;
  }
  // The view and the target point into `bytes`, so they hold only while this object lives and the
  // vector is not resized.
  BGRAImageView view() const { return {bytes.data(), width, height, stride}; }
  BGRAImageTarget target() { return {bytes.data(), width, height, stride}; }
  // Counts from the start of the row: with a width of 2 and a stride of 12, offsets 8 to 11 and 20
  // to 23 are padding.
  bool isPadding(std::size_t offset) const {
    return offset % stride >= static_cast<std::size_t>(width) * 4;
  }
};

// Noise shows any wrong weight or misplaced pixel, white drives the sums to their limit, and the
// gradient is smooth enough for filters that only approximate each other to agree.
enum class Content { noise, white, gradient };

// Only the pixels are overwritten, so the bytes between rows keep their filler. In a white picture
// one such byte read as colour would pull a 255 down towards 238.
Pixels makeSource(int width, int height, std::size_t stride, Content content) {
  Pixels source(width, height, stride, padding);
  // Seeded from the size alone, so a case gets the same noise on each run and a failure can be
  // repeated.
  std::mt19937 random(static_cast<unsigned>(width * 7919 + height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = source.pixel(x, y);
      for (int channel = 0; channel < 4; ++channel) {
        switch (content) {
          case Content::noise:
            pixel[channel] = static_cast<std::uint8_t>(random());
            break;
          case Content::white:
            // The fourth byte is zero here while the reference expects 255, so a scaler that
            // averages or copies it instead of setting it fails.
            pixel[channel] = channel == 3 ? 0 : 255;
            break;
          case Content::gradient:
            pixel[channel] = static_cast<std::uint8_t>((channel == 0   ? x * 255 / width
                                                        : channel == 1 ? y * 255 / height
                                                                       : 128));
            break;
        }
      }
    }
  }
  return source;
}

// Each target pixel covers the rectangle [x·sw/tw, (x+1)·sw/tw) × [y·sh/th, (y+1)·sh/th) of the
// source; every source pixel counts with the area it shares with it. Lengths are in units of
// 1/tw (1/th), so every overlap is a whole number and the average is rounded exactly.
std::vector<std::uint8_t> referenceBoxFilter(const Pixels& source, int width, int height) {
  // Length shared by two half-open intervals. Disjoint ones would give a negative difference,
  // which the clamp turns into 0.
  auto overlap = [](long long a0, long long a1, long long b0, long long b1) {
    return std::max(0LL, std::min(a1, b1) - std::max(a0, b0));
  };
  // Rows are packed at four bytes per pixel with no padding, whatever the strides of the source
  // and the tested target; `matches` indexes it that way.
  std::vector<std::uint8_t> result(static_cast<std::size_t>(width) * height * 4);
  // 64-bit because the rounding below doubles the sums: white at 3840x2160 gives 2 * 255 *
  // 8,294,400, about 4.2 billion, which a signed 32-bit integer cannot hold.
  const long long sw = source.width;
  const long long sh = source.height;
  for (long long y = 0; y < height; ++y) {
    for (long long x = 0; x < width; ++x) {
      long long sums[3] = {};
      // The overlaps across add up to `sw` and those down to `sh`, so the weights of one target
      // pixel add up to exactly this product, and a flat colour comes out unchanged.
      const long long total = sw * sh;  // the target pixel's area in these units
      for (long long sy = y * sh / height; sy < sh && sy * height < (y + 1) * sh; ++sy) {
        const long long dy = overlap(y * sh, (y + 1) * sh, sy * height, (sy + 1) * height);
        // Starts at the source pixel that holds the left edge and stops at the first one beyond
        // the right edge. For 3 pixels into 2, target 0 covers [0, 3): source 0 spans [0, 2) and
        // weighs 2, source 1 spans [2, 4) and weighs 1. Target 1 covers [3, 6) and takes weights 1
        // and 2 from sources 1 and 2.
        for (long long sx = x * sw / width; sx < sw && sx * width < (x + 1) * sw; ++sx) {
          const long long dx = overlap(x * sw, (x + 1) * sw, sx * width, (sx + 1) * width);
          const std::uint8_t* pixel =
              source.bytes.data() + source.stride * static_cast<std::size_t>(sy) + sx * 4;
          for (int channel = 0; channel < 3; ++channel) sums[channel] += dx * dy * pixel[channel];
        }
      }
      std::uint8_t* out = result.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      // Worked in whole numbers to avoid floating-point error: an average of 2.5, as sum 5 over
      // total 2, becomes (10 + 2) / 4 = 3.
      for (int channel = 0; channel < 3; ++channel) {
        // Nearest, halves up: floor(sum / total + 1/2).
        out[channel] = static_cast<std::uint8_t>((2 * sums[channel] + total) / (2 * total));
      }
      out[3] = 255;
    }
  }
  return result;
}

// The first pixel that differs by more than `tolerance`, and whether padding was written.
::testing::AssertionResult matches(const Pixels& target, const std::vector<std::uint8_t>& expected,
                                   int tolerance = 0) {
  // Goes through the raw bytes rather than the pixels, so the padding between rows is checked in
  // the same pass. The tolerance applies to pixel bytes only; padding must be untouched.
  for (std::size_t offset = 0; offset < target.bytes.size(); ++offset) {
    if (target.isPadding(offset)) {
      if (target.bytes[offset] != canary) {
        return ::testing::AssertionFailure() << "padding written at byte " << offset;
      }
      continue;
    }
    const std::size_t y = offset / target.stride;
    const std::size_t x = offset % target.stride / 4;
    const int channel = static_cast<int>(offset % target.stride % 4);
    // The target is addressed by its own stride but the expected picture by its width, so the
    // offset is taken apart into row, column and channel first.
    const int want = expected[(y * target.width + x) * 4 + channel];
    if (std::abs(target.bytes[offset] - want) > tolerance) {
      return ::testing::AssertionFailure()
             << "pixel " << x << "," << y << " channel " << channel << ": "
             << int{target.bytes[offset]} << " instead of " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

// Each stride is four times the width plus the padding given here. A width of 1923 with 3 bytes of
// padding makes a stride of 7695, so most rows do not start on a multiple of four.
struct Case {
  int sourceWidth, sourceHeight;
  std::size_t sourcePadding;  // bytes after each row's pixels
  int targetWidth, targetHeight;
  std::size_t targetPadding;
  Content content;
};

// Which of these can run depends on the machine, so the tests ask `supports` first and pass over a
// path it denies instead of failing.
const AreaScalingCode allCodes[] = {AreaScalingCode::portable, AreaScalingCode::sse2,
                                    AreaScalingCode::avx2, AreaScalingCode::fastest};

const char* nameOf(AreaScalingCode code) {
  switch (code) {
    case AreaScalingCode::portable:
      return "portable";
    case AreaScalingCode::sse2:
      return "sse2";
    case AreaScalingCode::avx2:
      return "avx2";
    case AreaScalingCode::fastest:
      return "fastest";
  }
  return "";
}

// The ratio may differ between the two directions, but each must be one that `handles` accepts,
// since the test asserts that first. Targets a few pixels wide reach the code that finishes a row
// without full vectors.
const Case cases[] = {
    {1920, 1080, 0, 1280, 720, 0, Content::noise},    // 3:2
    {1920, 1080, 64, 1280, 720, 12, Content::white},  // sums at their largest
    {2560, 1440, 0, 1280, 720, 0, Content::noise},    // 2:1
    {3840, 2160, 0, 1280, 720, 0, Content::noise},    // 3:1
    {3840, 2160, 4, 1280, 720, 0, Content::white},    // 3:1
    {1923, 1083, 3, 1282, 722, 7, Content::noise},    // 3:2, odd sides and strides
    {3846, 2163, 2, 1282, 721, 5, Content::noise},    // 3:1, odd sides and strides
    {2562, 1443, 1, 1281, 481, 4, Content::noise},    // 2:1 across, 3:1 down, odd target
    {1281, 721, 5, 1281, 721, 2, Content::noise},     // 1:1, copied
    {1281, 1080, 0, 1281, 720, 0, Content::noise},    // 1:1 across, 3:2 down
    {27, 9, 1, 18, 3, 3, Content::noise},             // row tails shorter than one vector
    {3, 3, 0, 2, 2, 4, Content::noise},
    {2, 1, 0, 1, 1, 0, Content::noise},
};

TEST(AreaScaler, EqualsAPlainBoxFilterOnEveryCodePath) {
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sourceWidth << "x" << c.sourceHeight << " to "
                                      << c.targetWidth << "x" << c.targetHeight);
    ASSERT_TRUE(AreaScaler::handles(c.sourceWidth, c.sourceHeight, c.targetWidth, c.targetHeight));
    const Pixels source =
        makeSource(c.sourceWidth, c.sourceHeight,
                   static_cast<std::size_t>(c.sourceWidth) * 4 + c.sourcePadding, c.content);
    // Computed once per case, outside the loop over code paths: it does not depend on the path,
    // and it is slow for large pictures.
    const auto expected = referenceBoxFilter(source, c.targetWidth, c.targetHeight);
    for (const auto code : allCodes) {
      if (!AreaScaler::supports(code)) continue;
      SCOPED_TRACE(nameOf(code));
      // A new target and scaler for each path, so a path that writes nothing cannot pass on the
      // result of the one before.
      Pixels target(c.targetWidth, c.targetHeight,
                    static_cast<std::size_t>(c.targetWidth) * 4 + c.targetPadding, canary);
      AreaScaler scaler;
      ASSERT_TRUE(scaler.scale(source.view(), target.target(), code));
      EXPECT_TRUE(matches(target, expected));
    }
  }
}

// Into 4:2:0 planes, every code path gives the same bytes as the box filter followed by the
// portable conversion, padding included; rows scaled on their own equal the same rows of a whole
// frame and leave the others as they were.
TEST(AreaScaler, ScalesIntoPlanesAlikeOnEveryCodePathAndRowByRow) {
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sourceWidth << "x" << c.sourceHeight << " to "
                                      << c.targetWidth << "x" << c.targetHeight);
    const Pixels source =
        makeSource(c.sourceWidth, c.sourceHeight,
                   static_cast<std::size_t>(c.sourceWidth) * 4 + c.sourcePadding, c.content);
    const auto filtered = referenceBoxFilter(source, c.targetWidth, c.targetHeight);
    const BGRAImageView filteredView{filtered.data(), c.targetWidth, c.targetHeight,
                                     static_cast<std::size_t>(c.targetWidth) * 4};
    auto expected = YUV420Image::blank(c.targetWidth, c.targetHeight);
    // The portable conversion is the yardstick for all paths, itself included, so this test proves
    // that they agree; the colour values themselves are checked against the JPEG formulas in a
    // later test.
    AreaScaler reference;
    ASSERT_TRUE(reference.convertToPlanes(filteredView, expected, 0, expected.lumaRows,
                                          AreaScalingCode::portable));
    for (const auto code : allCodes) {
      if (!AreaScaler::supports(code)) continue;
      SCOPED_TRACE(nameOf(code));
      AreaScaler scaler;
      auto whole = YUV420Image::blank(c.targetWidth, c.targetHeight);
      ASSERT_TRUE(scaler.scaleToPlanes(source.view(), whole, 0, whole.lumaRows, code));
      // Whole planes are compared, so the filled-up columns and rows beyond the picture must match
      // as well.
      EXPECT_EQ(whole.luma, expected.luma);
      EXPECT_EQ(whole.blueDifference, expected.blueDifference);
      EXPECT_EQ(whole.redDifference, expected.redDifference);
      // Conversion without scaling, from the picture already filtered, so a difference here lies
      // in the colour step and not in the averaging.
      auto converted = YUV420Image::blank(c.targetWidth, c.targetHeight);
      ASSERT_TRUE(scaler.convertToPlanes(filteredView, converted, 0, converted.lumaRows, code));
      EXPECT_EQ(converted.luma, expected.luma);
      EXPECT_EQ(converted.blueDifference, expected.blueDifference);

      // Rows [16, 48) alone, into planes of another picture (mid-grey).
      auto part = YUV420Image::blank(c.targetWidth, c.targetHeight);
      // Clamped for small pictures. With 16 luma rows both bounds become 16: the range is empty,
      // the call must still succeed, and the whole plane must stay at 128.
      const int first = std::min(16, part.lumaRows);
      const int end = std::min(48, part.lumaRows);
      ASSERT_TRUE(scaler.scaleToPlanes(source.view(), part, first, end, code));
      for (int y = 0; y < part.lumaRows; ++y) {
        const bool inside = y >= first && y < end;
        for (std::size_t x = 0; x < part.lumaStride; ++x) {
          const std::size_t at = static_cast<std::size_t>(y) * part.lumaStride + x;
          ASSERT_EQ(part.luma[at], inside ? expected.luma[at] : 128) << x << "," << y;
        }
      }

      // Columns [16, 32) and the last block of columns (with its padding) of those rows.
      const int lastBlock = static_cast<int>(part.lumaStride) - 16;
      for (const auto& [left, right] : {std::pair{16, 32}, std::pair{lastBlock, lastBlock + 16}}) {
        // Passes over a block that starts outside the picture or ends outside the plane: a target
        // 2 pixels wide has no columns 16 to 32.
        if (left >= c.targetWidth || right > static_cast<int>(part.lumaStride)) continue;
        SCOPED_TRACE(::testing::Message() << "columns " << left << " to " << right);
        auto columns = YUV420Image::blank(c.targetWidth, c.targetHeight);
        ASSERT_TRUE(scaler.scaleToPlanes(source.view(), columns, first, end, left, right, code));
        for (int y = 0; y < columns.lumaRows; ++y) {
          for (std::size_t x = 0; x < columns.lumaStride; ++x) {
            const bool inside =
                y >= first && y < end && static_cast<int>(x) >= left && static_cast<int>(x) < right;
            const std::size_t at = static_cast<std::size_t>(y) * columns.lumaStride + x;
            ASSERT_EQ(columns.luma[at], inside ? expected.luma[at] : 128) << x << "," << y;
          }
        }
        // Chroma planes have half the rows and columns, so luma rows 16 to 48 and columns 16 to 32
        // are chroma rows 8 to 24 and columns 8 to 16.
        for (int y = first / 2; y < end / 2; ++y) {
          for (int x = left / 2; x < right / 2; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * columns.chromaStride + x;
            ASSERT_EQ(columns.redDifference[at], expected.redDifference[at]) << x << "," << y;
          }
        }
      }
    }
  }
}

// The conversion is JPEG's full-range BT.601 to within rounding.
TEST(AreaScaler, ConvertsColoursAsJpegDefinesThem) {
  const std::uint8_t colours[][3] = {{0, 0, 0},   {255, 255, 255}, {230, 40, 40},   {40, 40, 230},
                                     {0, 255, 0}, {255, 0, 255},   {128, 128, 128}, {17, 200, 99}};
  for (const auto& colour : colours) {
    const double r = colour[0];
    const double g = colour[1];
    const double b = colour[2];
    SCOPED_TRACE(::testing::Message() << r << "," << g << "," << b);
    // The colours above are listed red first, but pixels are stored blue first with an unused
    // fourth byte. Two rows of 16 such pixels give the stride of 64 used below.
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 16 * 2; ++i)
      pixels.insert(pixels.end(), {colour[2], colour[1], colour[0], 0});
    for (const auto code : allCodes) {
      if (!AreaScaler::supports(code)) continue;
      SCOPED_TRACE(nameOf(code));
      auto planes = YUV420Image::blank(16, 2);
      AreaScaler scaler;
      // The row range ends at 16 although the picture has 2 rows, because planes are filled to
      // whole blocks of 16. The colour is flat, so looking at the first sample of each plane is
      // enough.
      ASSERT_TRUE(scaler.convertToPlanes({pixels.data(), 16, 2, 64}, planes, 0, 16, code));
      EXPECT_NEAR(planes.luma[0], 0.299 * r + 0.587 * g + 0.114 * b, 1.0);
      EXPECT_NEAR(planes.blueDifference[0], -0.168736 * r - 0.331264 * g + 0.5 * b + 128, 1.0);
      EXPECT_NEAR(planes.redDifference[0], 0.5 * r - 0.418688 * g - 0.081312 * b + 128, 1.0);
    }
  }
}

TEST(AreaScaler, RefusesOtherRatiosAndUnusableViewsWithoutWriting) {
  const Pixels source = makeSource(1920, 1080, 1920 * 4, Content::noise);
  const struct {
    BGRAImageView source;
    int targetWidth, targetHeight;
  } cases[] = {
      {source.view(), 1280, 721},  // aspect not kept exactly
      {source.view(), 1281, 720},  // 1920 / 1281
      {source.view(), 1366, 768},  // an enlargement
      {source.view(), 480, 270},   // 4:1
      {{nullptr, 1920, 1080, 1920 * 4}, 1280, 720},
      {{source.bytes.data(), 1920, 1080, 1919 * 4}, 1280, 720},  // stride below the width
      {{source.bytes.data(), 0, 1080, 1920 * 4}, 0, 720},
  };
  AreaScaler scaler;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.targetWidth << "x" << c.targetHeight);
    // At least one pixel wide even for the case of width 0, so the target still has real memory
    // and a pointer to it, while the scaler is told the true width.
    Pixels target(std::max(c.targetWidth, 1), c.targetHeight,
                  static_cast<std::size_t>(std::max(c.targetWidth, 1)) * 4, canary);
    EXPECT_FALSE(scaler.scale(c.source,
                              {target.bytes.data(), c.targetWidth, c.targetHeight, target.stride}));
    // Each byte must still hold the filler, pixels as well as padding: a refusal has to come
    // before the first write.
    EXPECT_EQ(std::count(target.bytes.begin(), target.bytes.end(), canary),
              static_cast<std::ptrdiff_t>(target.bytes.size()));
  }
}

TEST(ImageScaler, AveragesUsualRatiosExactlyAndOthersClosely) {
  const struct {
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
    int tolerance;  // libswscale's filter approximates the area average
  } cases[] = {
      {1920, 1080, 1280, 720, 0},
      {2560, 1440, 1280, 720, 0},
      {1921, 1081, 1280, 720, 2},
      {1366, 768, 1280, 720, 2},
  };
  // One scaler serves all the cases in turn, so it also has to cope with a change of source size,
  // and of method, between calls.
  auto scaler = makeImageScaler();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sourceWidth << "x" << c.sourceHeight);
    // Noise where the result must be exact; the smooth gradient where a different filter may be
    // off by up to 2 levels.
    const Pixels source =
        makeSource(c.sourceWidth, c.sourceHeight, static_cast<std::size_t>(c.sourceWidth) * 4 + 8,
                   c.tolerance == 0 ? Content::noise : Content::gradient);
    Pixels target(c.targetWidth, c.targetHeight, static_cast<std::size_t>(c.targetWidth) * 4 + 8,
                  canary);
    ASSERT_TRUE(scaler->scaleInto(source.view(), target.target()));
    EXPECT_TRUE(
        matches(target, referenceBoxFilter(source, c.targetWidth, c.targetHeight), c.tolerance));
  }
}

}  // namespace
}  // namespace tessavue
