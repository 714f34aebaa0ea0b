/*
 * Scales a YUV 4:2:0 frame to a BGRA picture by weighting neighbouring samples along each axis. A
 * draw checks both images, clips the area, has the scaler prepare tables for the four sizes, and
 * then hands rows and blocks of columns to a portable or an AVX2 kernel. The tables hold, for each
 * target position, the sample to start from and its weights, and are kept between draws while the
 * sizes stay the same. reach() uses the same position formulas to turn a changed part of the frame
 * into the target area to redraw, so the formulas must stay common to both.
 */
#include "platform/preview_pixels.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/preview_pixels_kernel_types.hpp"

// The included source takes its namespace from this macro; the portable branch of Scaler::drawRows
// calls it under that name, so it is needed in builds with AVX2 as well.
#define PREVIEW_KERNELS preview_kernels_portable
#include "platform/preview_pixels_kernels.inc"
#undef PREVIEW_KERNELS

namespace tessavue {
namespace {

// True only when the build includes the AVX2 kernel and the processor offers the instructions;
// either one missing leads to the portable kernel.
bool hasAvx2() {
#if defined(TESSAVUE_PREVIEW_PIXELS_AVX2)
  // Asked once per process; the initialisation of a local static is also thread-safe.
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
#else
  return false;
#endif
}

bool validSide(int side) { return side >= 1 && side <= BGRAImage::maximumSide; }

// Bytes per row once the width is rounded up to whole alignment units, at 4 bytes a pixel. With an
// alignment of 16, a width of 100 would become 112 pixels, or 448 bytes.
std::size_t paddedStride(int width) {
  const int alignment = PreviewPixels::rowAlignment;
  return static_cast<std::size_t>((width + alignment - 1) / alignment * alignment) * 4;
}

// Rounds up, so the last column or row of an odd side still has a colour sample: 5 luma pixels
// have 3.
int chromaSide(int side) { return (side + 1) / 2; }

// Checks the frame's claimed sizes against its buffers, since the kernels work on bare pointers.
// The row counts are compared with the height first, so they are known to be positive by the time
// they are cast to an unsigned type.
bool usable(const YUV420Image& image) {
  const int chromaWidth = chromaSide(image.width);
  const int chromaHeight = chromaSide(image.height);
  return validSide(image.width) && validSide(image.height) &&
         image.lumaStride >= static_cast<std::size_t>(image.width) &&
         image.lumaRows >= image.height &&
         image.chromaStride >= static_cast<std::size_t>(chromaWidth) &&
         image.chromaRows >= chromaHeight &&
         image.luma.size() >= image.lumaStride * static_cast<std::size_t>(image.lumaRows) &&
         image.blueDifference.size() >=
             image.chromaStride * static_cast<std::size_t>(image.chromaRows) &&
         image.redDifference.size() >=
             image.chromaStride * static_cast<std::size_t>(image.chromaRows);
}

// The stride must be a whole number of alignment units and hold the width, which makes it at least
// paddedStride(width). Targets from blankTarget() meet this; one with tightly packed rows may not.
bool usable(const BGRAImage& target) {
  return validSide(target.width) && validSide(target.height) &&
         target.stride % (static_cast<std::size_t>(PreviewPixels::rowAlignment) * 4) == 0 &&
         target.stride >= static_cast<std::size_t>(target.width) * 4 &&
         target.bytes.size() >= target.stride * static_cast<std::size_t>(target.height);
}

// The sample at or before one position of an axis, and the weight of the sample after it.
struct Tap {
  int index = 0;
  int weight = 0;  // of previewWeightOne; 0 when the position falls on the sample or is clamped

  // The last sample that contributes: index 4 with a weight above 0 reads samples 4 and 5, with
  // weight 0 only sample 4.
  int last() const { return index + (weight > 0 ? 1 : 0); }
};

// The tap at position numerator / denominator (denominator even and positive) of an axis of
// `samples`, clamped to it.
Tap tapAt(long long numerator, long long denominator, int samples) {
  // Positions before the centre of the first sample take that sample alone.
  if (numerator <= 0) return {};
  long long index = numerator / denominator;
  long long weight = (numerator % denominator * previewWeightOne + denominator / 2) / denominator;
  // A fraction that rounds up to a whole step becomes the next sample with weight 0, so a stored
  // weight stays below previewWeightOne.
  if (weight == previewWeightOne) {
    ++index;
    weight = 0;
  }
  // Clamping at the last sample also drops the weight, so a tap with a weight above 0 has a real
  // sample after it.
  if (index >= samples - 1) return {samples - 1, 0};
  return {static_cast<int>(index), static_cast<int>(weight)};
}

// Target position `x` of `target` on a frame axis of `frame` pixels: (x + 0.5) * frame / target
// - 0.5, and on the halved colour axis (x + 0.5) * (frame / 2) / target - 0.5.
Tap lumaTap(int x, int frame, int target) {
  // Scaled by 2 * target to stay in integers. From 4 pixels to 2, position 0 gives 2 / 4, halfway
  // between samples 0 and 1, and position 1 gives 10 / 4, halfway between 2 and 3. Equal sizes
  // give each position its own sample with weight 0.
  return tapAt((2LL * x + 1) * frame - target, 2LL * target, frame);
}
// Uses half the exact frame size as the scale, even for an odd side, and the rounded-up sample
// count only for clamping. With frame and target both 4, position 1 gives 4 / 16, a quarter of the
// way from colour sample 0 to 1.
Tap chromaTap(int x, int frame, int target) {
  return tapAt((2LL * x + 1) * frame - 2LL * target, 4LL * target, chromaSide(frame));
}

// The target positions [begin, end) of an axis whose taps include one of samples [first, end).
template <typename TapOf>
std::pair<int, int> reachAlong(int target, int first, int end, TapOf tapOf) {
  // Two binary searches, which work because taps never move backwards as the position grows. From
  // 8 samples to 2, the positions read samples 1 and 2, then 5 and 6; a change in [3, 5) therefore
  // yields the empty range [1, 1), as neither position reads it.
  int begin = 0;
  int count = target;
  while (count > 0) {  // the first position whose last sample is `first` or beyond
    const int step = count / 2;
    if (tapOf(begin + step).last() < first) {
      begin += step + 1;
      count -= step + 1;
    } else {
      count = step;
    }
  }
  int stop = begin;
  count = target - begin;
  while (count > 0) {  // the first position whose first sample is `end` or beyond
    const int step = count / 2;
    if (tapOf(stop + step).index < end) {
      stop += step + 1;
      count -= step + 1;
    } else {
      count = step;
    }
  }
  return {begin, stop};
}

// An empty area is left out rather than merged, because its coordinates would still stretch the
// box.
PixelArea hull(const PixelArea& a, const PixelArea& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// The low 16 bits weight the sample at the index and the high 16 bits the one after it; together
// they add up to previewWeightOne.
std::uint32_t packedWeights(const Tap& tap) {
  return static_cast<std::uint32_t>(previewWeightOne - tap.weight) |
         static_cast<std::uint32_t>(tap.weight) << 16;
}

// A window holds eight 16-bit line entries: a pixel's pair must start within its first seven.
constexpr int windowEntries = 8;

// Which of sixteen pixels a 16-bit value of a vector of them holds: the vector code keeps four
// of the first eight and four of the second eight in each 128-bit half.
constexpr std::size_t pixelOfLane(std::size_t lane) {
  // Lanes 0 to 3 hold pixels 0 to 3, lanes 4 to 7 pixels 8 to 11, lanes 8 to 11 pixels 4 to 7, and
  // lanes 12 to 15 pixels 12 to 15.
  return lane / 8 * 4 + lane % 8 / 4 * 8 + lane % 4;
}

// The vector code's windows over the pairs that start at `index` (whole groups of sixteen
// pixels): as few as the widest group of pixels allows.
struct Windows {
  // previewEightPerWindow, or the number of windows for the four pixels of a half: 1 or 2. At 0
  // the pixels lie too far apart and the tables stay empty.
  int perHalf = 0;
  std::vector<std::int32_t> starts;
  std::vector<std::uint8_t> shuffles;
  std::vector<std::int16_t> weights;

  PreviewWindows view() const { return {perHalf, starts.data(), shuffles.data(), weights.data()}; }

  // Expects indices that never decrease and a length that is a multiple of sixteen; prepare() pads
  // its columns by repeating the last pixel, which keeps the order.
  void build(const std::vector<std::int32_t>& index, const std::vector<std::uint32_t>& packed) {
    const std::size_t groups = index.size() / 8;
    // The pixels of a half that share a window, for each choice.
    const auto fits = [&](std::size_t pixelsPerWindow) {
      for (std::size_t first = 0; first < index.size(); first += pixelsPerWindow) {
        // Comparing the ends is enough because the indices are in order. A distance of 6 puts the
        // last pair in entries 6 and 7; a distance of 7 would need entry 8, outside the window.
        if (index[first + pixelsPerWindow - 1] - index[first] > windowEntries - 2) return false;
      }
      return true;
    };
    // Pixels 0 to 3 and 8 to 11 of sixteen in one window, 4 to 7 and 12 to 15 in the other.
    const auto fitsEight = [&] {
      for (std::size_t first = 0; first < index.size(); first += 16) {
        if (index[first + 11] - index[first] > windowEntries - 2 ||
            index[first + 15] - index[first + 4] > windowEntries - 2) {
          return false;
        }
      }
      return true;
    };
    // Tries the widest sharing first: eight pixels to a window, then four, then two.
    perHalf = fitsEight() ? previewEightPerWindow : fits(4) ? 1 : fits(2) ? 2 : 0;
    starts.clear();
    shuffles.clear();
    weights.clear();
    if (perHalf == previewEightPerWindow) {
      buildEight(index, packed);
      return;
    }
    if (perHalf == 0) return;
    const std::size_t pixelsPerWindow = 4 / static_cast<std::size_t>(perHalf);
    starts.resize(groups * 2 * static_cast<std::size_t>(perHalf));
    // With two windows per half, each fills the lanes of its own two pixels, and the other two
    // lanes keep this value.
    shuffles.assign(starts.size() * 16, 0x80);  // 0x80: a zero byte
    for (std::size_t group = 0; group < groups; ++group) {
      for (std::size_t window = 0; window < static_cast<std::size_t>(perHalf); ++window) {
        for (std::size_t half = 0; half < 2; ++half) {
          const std::size_t first = group * 8 + half * 4 + window * pixelsPerWindow;
          const std::int32_t start = index[first];
          // Starts are stored window by window, low half then high half; the shuffles follow the
          // same order, with 16 bytes for each half.
          starts[group * 2 * static_cast<std::size_t>(perHalf) + window * 2 + half] = start;
          std::uint8_t* shuffle = shuffles.data() +
                                  (group * static_cast<std::size_t>(perHalf) + window) * 32 +
                                  half * 16;
          for (std::size_t k = 0; k < pixelsPerWindow; ++k) {
            const std::size_t pixel = first + k;
            // Byte offset of the pair in the window, at two bytes an entry. With start 10 and
            // index 13 it is 6, so the pixel's lane takes bytes 6 to 9, both samples of the pair.
            const auto entry = static_cast<std::uint8_t>(2 * (index[pixel] - start));
            std::uint8_t* lane = shuffle + (pixel - group * 8 - half * 4) * 4;
            for (std::uint8_t byte = 0; byte < 4; ++byte) lane[byte] = entry + byte;
          }
        }
      }
    }
  }

  void buildEight(const std::vector<std::int32_t>& index,
                  const std::vector<std::uint32_t>& packed) {
    const std::size_t groups = index.size() / 16;
    starts.resize(groups * 2);
    shuffles.resize(groups * 64);
    weights.resize(groups * 16);
    for (std::size_t group = 0; group < groups; ++group) {
      for (std::size_t half = 0; half < 2; ++half) {
        // The first lane of a half holds its lowest pixel, 0 or 4, so offsets from this start are
        // never negative.
        const std::int32_t start = index[group * 16 + pixelOfLane(half * 8)];
        starts[group * 2 + half] = start;
        for (std::size_t lane = half * 8; lane < half * 8 + 8; ++lane) {
          const std::size_t pixel = group * 16 + pixelOfLane(lane);
          const auto entry = static_cast<std::uint8_t>(2 * (index[pixel] - start));
          // The first 32 bytes of a group pick each pixel's first sample and the next 32 its
          // second. Lane 5, which is pixel 9, uses bytes 10 and 11 and then 42 and 43.
          std::uint8_t* first = shuffles.data() + group * 64 + lane * 2;
          first[0] = entry;
          first[1] = entry + 1;
          first[32] = entry + 2;
          first[33] = entry + 3;
          // Only the second sample's weight is kept here, doubled, and in lane order rather than
          // pixel order.
          weights[group * 16 + lane] = static_cast<std::int16_t>(2 * (packed[pixel] >> 16));
        }
      }
    }
  }
};

}  // namespace

// Tables and working lines kept from one draw to the next. Drawing changes them, so one
// PreviewPixels must not draw on two threads at once.
struct PreviewPixels::Scaler {
  PreviewPixelsCode code = PreviewPixelsCode::fastest;
  int frameWidth = 0;
  int frameHeight = 0;
  int targetWidth = 0;
  int targetHeight = 0;
  std::vector<std::int32_t> lumaIndex;
  std::vector<std::uint32_t> lumaWeights;
  std::vector<std::int32_t> chromaIndex;
  std::vector<std::uint32_t> chromaWeights;
  Windows lumaWindows;
  Windows chromaWindows;
  std::vector<PreviewRowTaps> rows;
  std::vector<std::int16_t> lines;

  // A request for AVX2 also ends up on the portable kernel when hasAvx2() is false.
  bool vector() const { return code != PreviewPixelsCode::portable && hasAvx2(); }

  // The tables of these sizes, made again only when one changes.
  void prepare(int width, int height, int toWidth, int toHeight) {
    if (width == frameWidth && height == frameHeight && toWidth == targetWidth &&
        toHeight == targetHeight) {
      return;
    }
    const int blocks = (toWidth + previewBlockPixels - 1) / previewBlockPixels;
    const auto columns = static_cast<std::size_t>(blocks * previewBlockPixels);
    lumaIndex.resize(columns);
    lumaWeights.resize(columns);
    chromaIndex.resize(columns);
    chromaWeights.resize(columns);
    for (std::size_t x = 0; x < columns; ++x) {
      // Columns past the target's width, up to the end of the last block, repeat the last pixel's
      // tap.
      const int at = std::min(static_cast<int>(x), toWidth - 1);
      const Tap luma = lumaTap(at, width, toWidth);
      const Tap chroma = chromaTap(at, width, toWidth);
      lumaIndex[x] = luma.index;
      lumaWeights[x] = packedWeights(luma);
      chromaIndex[x] = chroma.index;
      chromaWeights[x] = packedWeights(chroma);
    }
    lumaWindows.build(lumaIndex, lumaWeights);
    chromaWindows.build(chromaIndex, chromaWeights);
    rows.resize(static_cast<std::size_t>(toHeight));
    for (int y = 0; y < toHeight; ++y) {
      const Tap luma = lumaTap(y, height, toHeight);
      const Tap chroma = chromaTap(y, height, toHeight);
      // The second row is clamped because on the last row, index + 1 would lie outside the plane
      // even though its weight is 0.
      rows[static_cast<std::size_t>(y)] = {luma.index,
                                           std::min(luma.index + 1, height - 1),
                                           luma.weight,
                                           chroma.index,
                                           std::min(chroma.index + 1, chromaSide(height) - 1),
                                           chroma.weight};
    }
    // Each line has room beyond its plane's width for the last window and the vector code's whole
    // blocks; the entry after the last is read with a weight of 0 and never written.
    const auto lineSize = static_cast<std::size_t>(width + previewBlockPixels);
    lines.assign(3 * lineSize, 0);
    frameWidth = width;
    frameHeight = height;
    targetWidth = toWidth;
    targetHeight = toHeight;
  }

  // Relies on prepare() having run for these same image sizes; rows and blocks are counted from
  // the target's top left, not from the area's.
  void drawRows(const YUV420Image& image, BGRAImage& target, int firstRow, int endRow,
                int firstBlock, int endBlock) {
    const PreviewSource source{
        image.luma.data(),           image.lumaStride,           image.width,
        image.blueDifference.data(), image.redDifference.data(), image.chromaStride,
        chromaSide(image.width)};
    PreviewColumns columns;
    columns.lumaIndex = lumaIndex.data();
    columns.lumaWeights = lumaWeights.data();
    columns.lumaWindows = lumaWindows.view();
    // With equal widths, every luma column is its own sample at full weight; the heights may still
    // differ.
    columns.lumaSame = targetWidth == frameWidth;
    columns.chromaIndex = chromaIndex.data();
    columns.chromaWeights = chromaWeights.data();
    columns.chromaWindows = chromaWindows.view();
    const std::size_t lineSize = lines.size() / 3;
    const PreviewLines into{lines.data(), lines.data() + lineSize, lines.data() + 2 * lineSize};
#if defined(TESSAVUE_PREVIEW_PIXELS_AVX2)
    if (vector()) {
      preview_kernels_avx2::drawRows(source, columns, rows.data(), firstRow, endRow, firstBlock,
                                     endBlock, into, target.bytes.data(), target.stride);
      return;
    }
#endif
    preview_kernels_portable::drawRows(source, columns, rows.data(), firstRow, endRow, firstBlock,
                                       endBlock, into, target.bytes.data(), target.stride);
  }
};

PreviewPixels::PreviewPixels() : PreviewPixels(PreviewPixelsCode::fastest) {}

PreviewPixels::PreviewPixels(PreviewPixelsCode code) : scaler(std::make_unique<Scaler>()) {
  scaler->code = code;
}

// Defined here, where Scaler is a complete type and can be deleted.
PreviewPixels::~PreviewPixels() = default;

// Only an explicit request for AVX2 can be refused; portable and fastest are always accepted.
bool PreviewPixels::supports(PreviewPixelsCode code) {
  return code != PreviewPixelsCode::avx2 || hasAvx2();
}

// Throws for a side out of range, whereas the drawing methods report unusable images by returning
// false.
BGRAImage PreviewPixels::blankTarget(int width, int height) {
  if (!validSide(width) || !validSide(height)) {
    throw std::invalid_argument("image size out of range");
  }
  BGRAImage image;
  image.width = width;
  image.height = height;
  image.stride = paddedStride(width);
  image.bytes.resize(image.stride * static_cast<std::size_t>(height));
  return image;
}

bool PreviewPixels::draw(const YUV420Image& image, BGRAImage& target) {
  return drawArea(image, target, {0, 0, target.width, target.height});
}

// The box of target pixels that depend on the changed frame area. It is empty for sizes out of
// range, for a change outside the frame, and when no target pixel reads the changed samples.
PixelArea PreviewPixels::reach(int frameWidth, int frameHeight, int targetWidth, int targetHeight,
                               PixelArea changed) {
  if (!validSide(frameWidth) || !validSide(frameHeight) || !validSide(targetWidth) ||
      !validSide(targetHeight)) {
    return {};
  }
  const PixelArea frame{std::max(changed.left, 0), std::max(changed.top, 0),
                        std::min(changed.right, frameWidth), std::min(changed.bottom, frameHeight)};
  if (frame.empty()) return {};
  const auto lumaX = reachAlong(targetWidth, frame.left, frame.right,
                                [&](int x) { return lumaTap(x, frameWidth, targetWidth); });
  const auto lumaY = reachAlong(targetHeight, frame.top, frame.bottom,
                                [&](int y) { return lumaTap(y, frameHeight, targetHeight); });
  // A colour sample covers the 2 × 2 luma pixels from its even column and row.
  const auto chromaX = reachAlong(targetWidth, frame.left / 2, (frame.right + 1) / 2,
                                  [&](int x) { return chromaTap(x, frameWidth, targetWidth); });
  // Rounding outwards keeps partly touched colour samples: luma rows [3, 5) become colour rows [1,
  // 3).
  const auto chromaY = reachAlong(targetHeight, frame.top / 2, (frame.bottom + 1) / 2,
                                  [&](int y) { return chromaTap(y, frameHeight, targetHeight); });
  // The luma and colour ranges differ because colour samples spread further, so the result must
  // cover both.
  return hull({lumaX.first, lumaY.first, lumaX.second, lumaY.second},
              {chromaX.first, chromaY.first, chromaX.second, chromaY.second});
}

// False means an image was unusable and nothing was drawn; an area that misses the target still
// counts as success.
bool PreviewPixels::drawArea(const YUV420Image& image, BGRAImage& target, PixelArea area) {
  if (!usable(image) || !usable(target)) return false;
  const PixelArea clipped{std::max(area.left, 0), std::max(area.top, 0),
                          std::min(area.right, target.width), std::min(area.bottom, target.height)};
  if (clipped.empty()) return true;
  scaler->prepare(image.width, image.height, target.width, target.height);
  // Rows are exact, but columns widen to whole blocks. If a block were 16 pixels, columns [20, 40)
  // would become blocks 1 and 2, covering pixels 16 to 47.
  scaler->drawRows(image, target, clipped.top, clipped.bottom, clipped.left / previewBlockPixels,
                   (clipped.right + previewBlockPixels - 1) / previewBlockPixels);
  return true;
}

}  // namespace tessavue
