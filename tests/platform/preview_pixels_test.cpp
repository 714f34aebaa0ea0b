// The window's preview pixels: the encoder's planes at the size the preview is shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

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
  EXPECT_THROW(PreviewPixels::blankTarget(0, 20), std::invalid_argument);
  EXPECT_TRUE(pixels.draw(frame, shown));
}

}  // namespace
}  // namespace tessavue
