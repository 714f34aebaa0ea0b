#pragma once

// What the preview kernels of each instruction set share: plain types only, so that no inline
// code of this header is built for one instruction set and used by another.

#include <cstddef>
#include <cstdint>

namespace tessavue {

// The weight of the second of two neighbouring samples is a whole number of these parts of one.
inline constexpr int previewWeightBits = 14;
inline constexpr int previewWeightOne = 1 << previewWeightBits;

// Target pixels are made this many at a time; the column tables are padded to whole blocks.
inline constexpr int previewBlockPixels = 16;

// The samples one target row is interpolated from: a row, the next one, and the next one's weight
// (0 to previewWeightOne - 1), for the luma plane and for the halved colour planes.
struct PreviewRowTaps {
  int lumaRow = 0;
  int lumaNext = 0;
  int lumaWeight = 0;
  int chromaRow = 0;
  int chromaNext = 0;
  int chromaWeight = 0;

  friend bool operator==(const PreviewRowTaps&, const PreviewRowTaps&) = default;
};

// How the vector code picks each target pixel's pair of neighbouring line entries. Mostly eight
// pixels at a time, four in each 128-bit half: from one window of eight entries per half when the
// four pixels' pairs lie within eight entries (reductions to half and less, enlargements), else
// from two windows per half, one for each two pixels (reductions to a sixth), else one by one.
// Where each half's eight pixels of sixteen lie within one window (colour at the frame's width,
// enlargements), the window's entries are taken apart into each pixel's first and second entry.
inline constexpr int previewEightPerWindow = 4;  // `perHalf` for one window of eight pixels

struct PreviewWindows {
  int perHalf = 0;  // 1 or 2 windows, or previewEightPerWindow; 0 for one by one
  // Per eight pixels (sixteen for previewEightPerWindow): each window's first entry, the low
  // half's first, then the high half's.
  const std::int32_t* starts = nullptr;
  // Per eight pixels and window: the byte shuffle that takes each pixel's pair from the window,
  // zero for pixels of another window. For previewEightPerWindow, per sixteen pixels: the one
  // that takes each pixel's first entry, then the one that takes its second.
  const std::uint8_t* shuffles = nullptr;
  // For previewEightPerWindow, per sixteen pixels: twice each second entry's weight.
  const std::int16_t* weights = nullptr;
};

// The columns of every target pixel, padded to whole blocks by repeating the last one: the first
// sample's index and both samples' weights packed as (one - w) | w << 16.
struct PreviewColumns {
  const std::int32_t* lumaIndex = nullptr;
  const std::uint32_t* lumaWeights = nullptr;
  PreviewWindows lumaWindows;
  // Each pixel's luma is the frame's own across (the target is as wide as the frame): rows that
  // fall on a frame row take it straight from the plane.
  bool lumaSame = false;
  const std::int32_t* chromaIndex = nullptr;
  const std::uint32_t* chromaWeights = nullptr;
  PreviewWindows chromaWindows;
};

// The planes read, and their widths within the strides.
struct PreviewSource {
  const std::uint8_t* luma = nullptr;
  std::size_t lumaStride = 0;
  int lumaWidth = 0;
  const std::uint8_t* blue = nullptr;
  const std::uint8_t* red = nullptr;
  std::size_t chromaStride = 0;
  int chromaWidth = 0;
};

// One source row of each plane interpolated between two rows, in 1/128 steps of a sample value:
// at least eight more entries than the plane's width (the last window's reach), zero where
// nothing was written.
struct PreviewLines {
  std::int16_t* luma = nullptr;
  std::int16_t* blue = nullptr;
  std::int16_t* red = nullptr;
};

#define TESSAVUE_PREVIEW_KERNEL_ENTRIES                                               \
  void drawRows(const PreviewSource& source, const PreviewColumns& columns,           \
                const PreviewRowTaps* rows, int firstRow, int endRow, int firstBlock, \
                int endBlock, const PreviewLines& lines, std::uint8_t* target,        \
                std::size_t targetStride);

namespace preview_kernels_portable {
TESSAVUE_PREVIEW_KERNEL_ENTRIES
}
namespace preview_kernels_avx2 {
TESSAVUE_PREVIEW_KERNEL_ENTRIES
}

}  // namespace tessavue
