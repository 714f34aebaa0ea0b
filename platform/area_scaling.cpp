/*
 * Reduces BGRA pictures by exact ratios, or converts them at their own size, into either BGRA rows
 * or 4:2:0 planes. Each entry point first checks views, ratios and ranges and returns false before
 * it touches a buffer or the target. It then sizes the scaler's reusable buffers, resolves the
 * requested code to one the processor runs, and hands the pixel work to the kernels of that
 * instruction set. The buffers belong to the scaler and are overwritten from call to call, so
 * concurrent calls need a scaler each.
 */
#include "platform/area_scaling.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "platform/area_scaling_kernel_types.hpp"

// Expands the shared kernel source into this namespace, which serves both the SSE2 and the
// portable code: the kernels' last argument, `vector`, selects between them.
#define AREA_KERNELS area_kernels_sse2
#include "platform/area_scaling_kernels.inc"
#undef AREA_KERNELS

namespace tessavue {
namespace {

static_assert(std::endian::native == std::endian::little, "pixels are assembled little-endian");

// Compares products instead of dividing, so only exact ratios pass: 1920 to 1280 gives 3840 on
// both sides and is twoThirds, while 1921 to 1280 matches nothing. Two zeros would count as
// `same`, so callers check for positive sizes first. On false, `ratio` is left unset.
bool ratioOf(int source, int target, Ratio& ratio) {
  const long long s = source;
  const long long t = target;
  if (s == t) {
    ratio = Ratio::same;
  } else if (s == 2 * t) {
    ratio = Ratio::half;
  } else if (2 * s == 3 * t) {
    ratio = Ratio::twoThirds;
  } else if (s == 3 * t) {
    ratio = Ratio::third;
  } else {
    return false;
  }
  return true;
}

// Needs both a build that contains the AVX2 kernels and a processor that runs them; the processor
// is asked once and the answer kept.
bool hasAvx2() {
#if defined(TESSAVUE_AREA_SCALING_AVX2)
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
#else
  return false;
#endif
}

// The code that runs for `code`: the widest the processor has for `fastest`.
AreaScalingCode resolve(AreaScalingCode code) {
  // Only `fastest` is replaced. An explicit code passes through unchanged, so callers must have
  // asked `supports` before.
  if (code == AreaScalingCode::fastest) {
    if (hasAvx2()) return AreaScalingCode::avx2;
#if defined(__SSE2__)
    return AreaScalingCode::sse2;
#else
    return AreaScalingCode::portable;
#endif
  }
  return code;
}

bool usableView(const BGRAImageView& view) {
  return view.data && view.width >= 1 && view.height >= 1 && view.width <= BGRAImage::maximumSide &&
         view.height <= BGRAImage::maximumSide &&
         view.stride >= static_cast<std::size_t>(view.width) * 4;
}

// Passing the stride as the padded width makes the kernels fill the padding columns too. The
// pointers borrow the image's buffers and hold only while those are not resized.
PlaneTarget planesOf(YUV420Image& image) {
  return {image.luma.data(),
          image.lumaStride,
          image.blueDifference.data(),
          image.redDifference.data(),
          image.chromaStride,
          image.width,
          image.height,
          static_cast<int>(image.lumaStride)};
}

// Checks the padded layout: for a 1920×1080 picture, a luma stride of 1920 with 1088 rows needs a
// chroma stride of 960 with 544 rows. Row bounds are even because one chroma row spans two luma
// rows; an empty range is accepted.
bool usablePlanes(const YUV420Image& image, int firstRow, int endRow) {
  return image.width >= 1 && image.height >= 1 && image.lumaStride % 16 == 0 &&
         image.lumaStride >= static_cast<std::size_t>(image.width) &&
         image.chromaStride * 2 == image.lumaStride && image.lumaRows % 16 == 0 &&
         image.lumaRows >= image.height && image.chromaRows * 2 == image.lumaRows &&
         image.luma.size() >= image.lumaStride * static_cast<std::size_t>(image.lumaRows) &&
         image.blueDifference.size() >=
             image.chromaStride * static_cast<std::size_t>(image.chromaRows) &&
         image.redDifference.size() == image.blueDifference.size() && firstRow >= 0 &&
         firstRow % 2 == 0 && endRow % 2 == 0 && firstRow <= endRow && endRow <= image.lumaRows;
}

}  // namespace

bool AreaScaler::supports(AreaScalingCode code) {
  switch (code) {
    case AreaScalingCode::portable:
    case AreaScalingCode::fastest:
      return true;
    case AreaScalingCode::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case AreaScalingCode::avx2:
      return hasAvx2();
  }
  return false;
}

// Judges the ratios alone, each axis on its own, so 1920×1080 to 1280×1080 qualifies. `scale`
// additionally limits the source's sides to `maximumSide`.
bool AreaScaler::handles(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) {
  Ratio horizontal;
  Ratio vertical;
  return sourceWidth > 0 && sourceHeight > 0 && targetWidth > 0 && targetHeight > 0 &&
         ratioOf(sourceWidth, targetWidth, horizontal) &&
         ratioOf(sourceHeight, targetHeight, vertical);
}

bool AreaScaler::scale(const BGRAImageView& source, const BGRAImageTarget& target,
                       AreaScalingCode code) {
  Ratio horizontal;
  Ratio vertical;
  // The target needs no upper limit of its own, since every accepted ratio leaves it no larger
  // than the source.
  if (!usableView(source) || !target.data || target.width < 1 || target.height < 1 ||
      target.stride < static_cast<std::size_t>(target.width) * 4 ||
      !ratioOf(source.width, target.width, horizontal) ||
      !ratioOf(source.height, target.height, vertical) || !supports(code)) {
    return false;
  }
  sums.resize(areaSumsSize);
  const auto h = static_cast<int>(horizontal);
  const auto v = static_cast<int>(vertical);
  switch (resolve(code)) {
    // Without the AVX2 kernels this label would run on into the SSE2 case, but `supports` has
    // already refused the code in such a build.
    case AreaScalingCode::avx2:
#if defined(TESSAVUE_AREA_SCALING_AVX2)
      area_kernels_avx2::scaleToBGRA(h, v, source, target, sums.data(), true);
      break;
#endif
    case AreaScalingCode::sse2:
      area_kernels_sse2::scaleToBGRA(h, v, source, target, sums.data(), true);
      break;
    default:
      area_kernels_sse2::scaleToBGRA(h, v, source, target, sums.data(), false);
      break;
  }
  return true;
}

bool AreaScaler::scaleToPlanes(const BGRAImageView& source, YUV420Image& target, int firstRow,
                               int endRow, AreaScalingCode code) {
  return scaleToPlanes(source, target, firstRow, endRow, 0, static_cast<int>(target.lumaStride),
                       code);
}

bool AreaScaler::scaleToPlanes(const BGRAImageView& whole, YUV420Image& target, int firstRow,
                               int endRow, int firstColumn, int endColumn, AreaScalingCode code) {
  Ratio horizontal;
  Ratio vertical;
  // A range that starts at or past the picture's width is refused: it would cover padding only,
  // leaving a source of zero columns and no last column to repeat.
  if (!usableView(whole) || !usablePlanes(target, firstRow, endRow) ||
      !ratioOf(whole.width, target.width, horizontal) ||
      !ratioOf(whole.height, target.height, vertical) || !supports(code) || firstColumn < 0 ||
      firstColumn % 16 != 0 || endColumn % 16 != 0 || firstColumn >= endColumn ||
      endColumn > static_cast<int>(target.lumaStride) || firstColumn >= target.width) {
    return false;
  }
  // The columns as a picture of their own: whole target blocks of 16 start at whole source
  // pixels for every ratio handled.
  const int sourceFirst =
      static_cast<int>(static_cast<long long>(firstColumn) * whole.width / target.width);
  // Padding columns have no source pixels, so the source range stops at the picture's edge.
  const int pictureEnd = std::min(endColumn, target.width);
  // With 1920 reduced to 1280, target columns 640 to 1280 read source columns 960 to 1920; the
  // division leaves no remainder at either end.
  const int sourceEnd =
      static_cast<int>(static_cast<long long>(pictureEnd) * whole.width / target.width);
  // Keeps the whole picture's stride, so stepping a row skips the columns outside the range
  // without copying pixels.
  const BGRAImageView source{whole.data + static_cast<std::size_t>(sourceFirst) * 4,
                             sourceEnd - sourceFirst, whole.height, whole.stride};
  sums.resize(areaSumsSize);
  // Sized for two full padded rows whatever the column range, so differing ranges of one target
  // never change the size.
  scratch.resize(target.lumaStride * 4 * 2);
  PlaneTarget planes = planesOf(target);
  planes.luma += firstColumn;
  // Chroma has half the columns; a multiple of 16 halves exactly.
  planes.blue += firstColumn / 2;
  planes.red += firstColumn / 2;
  planes.width = pictureEnd - firstColumn;
  // Stays a multiple of 16 because both ends are, as the kernels' target requires.
  planes.paddedWidth = endColumn - firstColumn;
  const auto h = static_cast<int>(horizontal);
  const auto v = static_cast<int>(vertical);
  // The kernels count row pairs: rows 16 to 32 become pairs 8 to 16. The plane pointers are
  // therefore not advanced by rows.
  const int first = firstRow / 2;
  const int end = endRow / 2;
  switch (resolve(code)) {
    case AreaScalingCode::avx2:
#if defined(TESSAVUE_AREA_SCALING_AVX2)
      area_kernels_avx2::scaleToPlanes(h, v, source, planes, first, end, sums.data(),
                                       scratch.data(), true);
      break;
#endif
    case AreaScalingCode::sse2:
      area_kernels_sse2::scaleToPlanes(h, v, source, planes, first, end, sums.data(),
                                       scratch.data(), true);
      break;
    default:
      area_kernels_sse2::scaleToPlanes(h, v, source, planes, first, end, sums.data(),
                                       scratch.data(), false);
      break;
  }
  return true;
}

// Takes equal sizes only and averages nothing, so `sums` is not needed; the full padded width is
// always converted.
bool AreaScaler::convertToPlanes(const BGRAImageView& source, YUV420Image& target, int firstRow,
                                 int endRow, AreaScalingCode code) {
  if (!usableView(source) || !usablePlanes(target, firstRow, endRow) ||
      source.width != target.width || source.height != target.height || !supports(code)) {
    return false;
  }
  scratch.resize(target.lumaStride * 4 * 2);
  const PlaneTarget planes = planesOf(target);
  switch (resolve(code)) {
    case AreaScalingCode::avx2:
#if defined(TESSAVUE_AREA_SCALING_AVX2)
      area_kernels_avx2::convertToPlanes(source, planes, firstRow / 2, endRow / 2, scratch.data(),
                                         true);
      break;
#endif
    case AreaScalingCode::sse2:
      area_kernels_sse2::convertToPlanes(source, planes, firstRow / 2, endRow / 2, scratch.data(),
                                         true);
      break;
    default:
      area_kernels_sse2::convertToPlanes(source, planes, firstRow / 2, endRow / 2, scratch.data(),
                                         false);
      break;
  }
  return true;
}

}  // namespace tessavue
