// The scaler and the JPEG encoder of the capture pipeline, on images made here.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/area_scaling.hpp"
#include "platform/image_scaler.hpp"
#include "platform/jpeg_encoder.hpp"
#include "tests/platform/capture_jpeg.hpp"

namespace tessavue {
namespace {

using testing::decodeJpeg;
using testing::pixelNear;

// Fills columns [from, to) of every row with (red, green, blue) and a zero fourth byte, as X
// leaves it.
void fillColumns(BGRAImage& image, int from, int to, std::uint8_t red, std::uint8_t green,
                 std::uint8_t blue) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = from; x < to; ++x) {
      std::uint8_t* pixel = image.row(y) + static_cast<std::size_t>(x) * 4;
      pixel[0] = blue;
      pixel[1] = green;
      pixel[2] = red;
      pixel[3] = 0;
    }
  }
}

TEST(ImageScaler, KeepsColoursExactAndMakesAlphaOpaque) {
  const struct {
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
  } cases[] = {{1920, 1080, 1280, 720}, {1366, 768, 1280, 720}, {64, 32, 64, 32}};
  auto scaler = makeImageScaler();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sourceWidth << "x" << c.sourceHeight);
    auto source = BGRAImage::blank(c.sourceWidth, c.sourceHeight);
    fillColumns(source, 0, c.sourceWidth, 10, 200, 50);
    auto target = BGRAImage::blank(c.targetWidth, c.targetHeight);
    ASSERT_TRUE(scaler->scale(source.view(), target));
    for (const auto& [x, y] : {std::pair{0, 0},
                               {c.targetWidth - 1, c.targetHeight - 1},
                               {c.targetWidth / 2, c.targetHeight / 3}}) {
      const std::uint8_t* pixel = target.row(y) + static_cast<std::size_t>(x) * 4;
      EXPECT_EQ(pixel[0], 50);
      EXPECT_EQ(pixel[1], 200);
      EXPECT_EQ(pixel[2], 10);
      EXPECT_EQ(pixel[3], 255);
    }
  }
}

TEST(ImageScaler, AveragesThinLinesInsteadOfDroppingThem) {
  // One-pixel black and white columns halved: every pixel of the result is grey. A sampling
  // filter would keep one colour and lose the other, as it loses strokes of small text.
  auto source = BGRAImage::blank(64, 8);
  for (int x = 0; x < 64; x += 2) fillColumns(source, x + 1, x + 2, 255, 255, 255);
  auto target = BGRAImage::blank(32, 4);
  ASSERT_TRUE(makeImageScaler()->scale(source.view(), target));
  for (int x = 1; x < 31; ++x) {
    EXPECT_TRUE(pixelNear(target, x, 2, 128, 128, 128, 8)) << "column " << x;
  }
}

TEST(ImageScaler, ReadsRowsByStrideAndRefusesBadSizes) {
  // A source whose rows are padded: only the first 3 pixels of each 16-byte row count.
  Bytes padded(16 * 3, 0xEE);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      std::uint8_t* pixel = padded.data() + y * 16 + x * 4;
      pixel[0] = 1;
      pixel[1] = 2;
      pixel[2] = 3;
    }
  }
  auto scaler = makeImageScaler();
  auto target = BGRAImage::blank(3, 3);
  ASSERT_TRUE(scaler->scale({padded.data(), 3, 3, 16}, target));
  EXPECT_TRUE(pixelNear(target, 2, 2, 3, 2, 1, 0));

  auto downscaled = BGRAImage::blank(2, 2);
  ASSERT_TRUE(scaler->scale({padded.data(), 3, 3, 16}, downscaled));
  EXPECT_TRUE(pixelNear(downscaled, 1, 1, 3, 2, 1, 1)) << "padding must not bleed in";

  EXPECT_FALSE(scaler->scale({nullptr, 3, 3, 16}, target));
  EXPECT_FALSE(scaler->scale({padded.data(), 3, 3, 8}, target)) << "stride below the width";
  BGRAImage truncated = BGRAImage::blank(3, 3);
  truncated.bytes.resize(10);
  EXPECT_FALSE(scaler->scale({padded.data(), 3, 3, 16}, truncated));
}

TEST(JpegEncoder, EncodesBGRXAtHalvedChroma) {
  auto image = BGRAImage::blank(64, 48);
  fillColumns(image, 0, 32, 220, 30, 30);
  fillColumns(image, 32, 64, 30, 30, 220);
  const auto jpeg = makeJpegEncoder()->encode(image.view(), 65);
  ASSERT_TRUE(jpeg);
  const auto decoded = decodeJpeg(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->subsampling, TJSAMP_420);
  EXPECT_EQ(decoded->image.width, 64);
  EXPECT_EQ(decoded->image.height, 48);
  EXPECT_TRUE(pixelNear(decoded->image, 10, 20, 220, 30, 30));
  EXPECT_TRUE(pixelNear(decoded->image, 54, 20, 30, 30, 220));
}

TEST(JpegEncoder, RefusesWhatItCannotEncode) {
  auto image = BGRAImage::blank(8, 8);
  auto encoder = makeJpegEncoder();
  EXPECT_FALSE(encoder->encode(image.view(), 0));
  EXPECT_FALSE(encoder->encode(image.view(), 101));
  EXPECT_FALSE(encoder->encode({image.bytes.data(), 8, 8, 16}, 65)) << "stride below the width";
  EXPECT_FALSE(encoder->encode({nullptr, 8, 8, 32}, 65));
  // The encoder is reused for the next good frame, at another size.
  auto larger = BGRAImage::blank(40, 30);
  EXPECT_TRUE(encoder->encode(larger.view(), 65));
  EXPECT_TRUE(encoder->encode(image.view(), 65));
}

// Random blocks of colour over rows [firstRow, endRow) of every plane: flat areas, edges and
// noise, as a desktop has.
void paintRows(YUV420Image& image, int firstRow, int endRow, std::mt19937& random) {
  auto paint = [&](Bytes& plane, std::size_t stride, int rows, int scale) {
    const int first = firstRow / scale;
    const int end = std::min(rows, endRow / scale);
    const bool noisy = random() % 3 == 0;
    const auto flat = static_cast<std::uint8_t>(random());
    const std::size_t split = random() % stride;
    for (int y = first; y < end; ++y) {
      for (std::size_t x = 0; x < stride; ++x) {
        plane[static_cast<std::size_t>(y) * stride + x] =
            noisy ? static_cast<std::uint8_t>(random())
                  : static_cast<std::uint8_t>(x < split ? flat : flat ^ 0x5A);
      }
    }
  };
  paint(image.luma, image.lumaStride, image.lumaRows, 1);
  paint(image.blueDifference, image.chromaStride, image.chromaRows, 2);
  paint(image.redDifference, image.chromaStride, image.chromaRows, 2);
}

// Random blocks of colour over the pixels [left, right) × [top, bottom) of every plane.
void paintArea(YUV420Image& image, int left, int top, int right, int bottom, std::mt19937& random) {
  auto paint = [&](Bytes& plane, std::size_t stride, int scale) {
    const bool noisy = random() % 3 == 0;
    const auto flat = static_cast<std::uint8_t>(random());
    const int split = left / scale + static_cast<int>(random() % 16);
    for (int y = top / scale; y < bottom / scale; ++y) {
      for (int x = left / scale; x < right / scale; ++x) {
        plane[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)] =
            noisy ? static_cast<std::uint8_t>(random())
                  : static_cast<std::uint8_t>(x < split ? flat : flat ^ 0x5A);
      }
    }
  };
  paint(image.luma, image.lumaStride, 1);
  paint(image.blueDifference, image.chromaStride, 2);
  paint(image.redDifference, image.chromaStride, 2);
}

// The restart interval a JPEG's header names; 0 when it names none.
int restartInterval(const Bytes& jpeg) {
  for (std::size_t at = 2; at + 6 <= jpeg.size() && jpeg[at] == 0xFF;) {
    if (jpeg[at + 1] == 0xDD) return (jpeg[at + 4] << 8) | jpeg[at + 5];
    if (jpeg[at + 1] == 0xDA) break;
    at += 2 + ((std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
  }
  return 0;
}

// A stream of pictures, each changed in random rectangles of blocks from the one before: the
// spliced JPEG of every picture is byte for byte a whole encoding of it by a fresh encoder, and
// decodes as a standalone baseline JPEG of the whole picture. Blocks said to have changed that
// did not are re-encoded to the same bytes. The segments between restart markers are a divisor
// of the blocks across near 16 blocks, or the whole row when there is none; the sizes take in
// partial last blocks across and down, and block counts across that are prime.
TEST(JpegEncoder, SplicedFramesAreTheWholeEncodingOfTheSamePicture) {
  const struct {
    int width, height, interval;
  } sizes[] = {{1280, 720, 16}, {1000, 75, 21}, {581, 61, 37}, {200, 90, 13},
               {408, 70, 13},   {100, 75, 7},   {40, 16, 3},   {33, 47, 3}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
    std::mt19937 random(static_cast<unsigned>(size.width * 31 + size.height));
    auto picture = YUV420Image::blank(size.width, size.height);
    paintRows(picture, 0, picture.lumaRows, random);
    auto streaming = makeJpegEncoder();
    const auto first = streaming->encodePlanes(picture, 65, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(restartInterval(*first), size.interval);
    const int rows = picture.blockRows();
    const int columns = picture.blockColumns();
    for (int step = 0; step < 30; ++step) {
      SCOPED_TRACE(step);
      std::vector<bool> changed(static_cast<std::size_t>(rows * columns), false);
      // Now and then many areas at once, scattered over the picture.
      const int areas = step % 7 == 6 ? 9 : 1 + static_cast<int>(random() % 3);
      for (int area = 0; area < areas; ++area) {
        // A rectangle of blocks from one block up to a third of the picture each way.
        const int top = static_cast<int>(random() % static_cast<unsigned>(rows));
        const int bottom = std::min(rows, top + 1 + static_cast<int>(random() % (rows / 3 + 1)));
        const int left = static_cast<int>(random() % static_cast<unsigned>(columns));
        const int right =
            std::min(columns, left + 1 + static_cast<int>(random() % (columns / 3 + 1)));
        for (int row = top; row < bottom; ++row) {
          for (int column = left; column < right; ++column) changed[row * columns + column] = true;
        }
        paintArea(picture, left * 16, top * 16, right * 16, bottom * 16, random);
      }
      if (step % 5 == 4) changed[random() % changed.size()] = true;  // said to change, but did not
      const auto spliced = streaming->encodePlanes(picture, 65, changed);
      const auto whole = makeJpegEncoder()->encodePlanes(picture, 65, {});
      ASSERT_TRUE(spliced);
      ASSERT_TRUE(whole);
      ASSERT_EQ(*spliced, *whole);
      const auto decoded = decodeJpeg(*spliced);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->subsampling, TJSAMP_420);
      EXPECT_EQ(decoded->image.width, size.width);
      EXPECT_EQ(decoded->image.height, size.height);
    }
  }
}

// What the phone decodes is the picture of the planes, and a change of size or quality, or rows
// that do not fit the picture, make a whole encoding.
TEST(JpegEncoder, EncodesPlanesAndStartsAgainOnAnyOtherKindOfPicture) {
  auto image = BGRAImage::blank(64, 48);
  fillColumns(image, 0, 32, 220, 30, 30);
  fillColumns(image, 32, 64, 30, 30, 220);
  auto planes = YUV420Image::blank(64, 48);
  AreaScaler converter;
  ASSERT_TRUE(converter.convertToPlanes(image.view(), planes, 0, planes.lumaRows));
  auto encoder = makeJpegEncoder();
  const auto jpeg = encoder->encodePlanes(planes, 65, {});
  ASSERT_TRUE(jpeg);
  const auto decoded = decodeJpeg(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(pixelNear(decoded->image, 10, 20, 220, 30, 30));
  EXPECT_TRUE(pixelNear(decoded->image, 54, 20, 30, 30, 220));

  const std::vector<bool> none(static_cast<std::size_t>(planes.blockRows() * planes.blockColumns()),
                               false);
  EXPECT_EQ(encoder->encodePlanes(planes, 65, none), jpeg) << "nothing changed";
  const auto otherQuality = encoder->encodePlanes(planes, 80, none);
  EXPECT_EQ(otherQuality, makeJpegEncoder()->encodePlanes(planes, 80, {}));
  auto larger = YUV420Image::blank(64, 64);
  EXPECT_EQ(encoder->encodePlanes(larger, 80, none),
            makeJpegEncoder()->encodePlanes(larger, 80, {}))
      << "rows of another size";
  EXPECT_FALSE(encoder->encodePlanes(planes, 0, {}));
  auto broken = planes;
  broken.luma.resize(10);
  EXPECT_FALSE(encoder->encodePlanes(broken, 65, {}));
}

}  // namespace
}  // namespace tessavue
