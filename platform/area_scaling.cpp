#include "platform/area_scaling.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessavue {
namespace {

static_assert(std::endian::native == std::endian::little, "pixels are assembled little-endian");

// How one axis is reduced: `sourceStep` source pixels become `targetStep` target pixels.
enum class Ratio { same, half, twoThirds, third };

struct Tap {
  int index = 0;   // source row or column
  int weight = 0;  // in units that sum to the axis's `total`
};

// The source pixels one target pixel of an axis covers, with how much of each. For two thirds a
// target pixel covers one and a half source pixels: the whole near one (2) and half the next (1).
struct Taps {
  std::array<Tap, 3> taps{};
  int count = 0;
};

int sumOfWeights(Ratio ratio) {
  switch (ratio) {
    case Ratio::same:
      return 1;
    case Ratio::half:
      return 2;
    case Ratio::twoThirds:
    case Ratio::third:
      return 3;
  }
  return 1;
}

Taps tapsOf(Ratio ratio, int target) {
  switch (ratio) {
    case Ratio::same:
      return {{{{target, 1}}}, 1};
    case Ratio::half:
      return {{{{2 * target, 1}, {2 * target + 1, 1}}}, 2};
    case Ratio::third:
      return {{{{3 * target, 1}, {3 * target + 1, 1}, {3 * target + 2, 1}}}, 3};
    case Ratio::twoThirds: {
      const int first = target / 2 * 3;
      if (target % 2 == 0) return {{{{first, 2}, {first + 1, 1}}}, 2};
      return {{{{first + 1, 1}, {first + 2, 2}}}, 2};
    }
  }
  return {};
}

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

// The weighted sums of one target row's source rows, per byte of the row (alpha included and
// ignored later): at most 3 × 255 each.
void sumRows(const BGRAImageView& source, const Taps& rows, std::uint16_t* sums,
             AreaScalingCode code) {
  const std::size_t bytes = static_cast<std::size_t>(source.width) * 4;
  const std::uint8_t* row[3] = {};
  for (int k = 0; k < rows.count; ++k) {
    row[k] = source.data + source.stride * static_cast<std::size_t>(rows.taps[k].index);
  }
  std::size_t i = 0;
#if defined(__SSE2__)
  if (code == AreaScalingCode::fastest) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
      __m128i low = zero;
      __m128i high = zero;
      for (int k = 0; k < rows.count; ++k) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[k] + i));
        __m128i lowPart = _mm_unpacklo_epi8(pixels, zero);
        __m128i highPart = _mm_unpackhi_epi8(pixels, zero);
        if (rows.taps[k].weight == 2) {
          lowPart = _mm_add_epi16(lowPart, lowPart);
          highPart = _mm_add_epi16(highPart, highPart);
        }
        low = _mm_add_epi16(low, lowPart);
        high = _mm_add_epi16(high, highPart);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8), high);
    }
  }
#endif
  for (; i < bytes; ++i) {
    int sum = 0;
    for (int k = 0; k < rows.count; ++k) sum += rows.taps[k].weight * row[k][i];
    sums[i] = static_cast<std::uint16_t>(sum);
  }
}

// Portable: one target pixel from the row sums, rounded to nearest.
void averageColumns(const std::uint16_t* sums, Ratio ratio, int total, int x, std::uint8_t* out) {
  const Taps columns = tapsOf(ratio, x);
  std::uint32_t pixel = 0xFF000000u;
  for (int channel = 0; channel < 3; ++channel) {
    int sum = 0;
    for (int k = 0; k < columns.count; ++k) {
      sum += columns.taps[k].weight * sums[static_cast<std::size_t>(columns.taps[k].index) * 4 +
                                           static_cast<std::size_t>(channel)];
    }
    pixel |= static_cast<std::uint32_t>((sum + total / 2) / total) << (8 * channel);
  }
  std::memcpy(out, &pixel, 4);
}

#if defined(__SSE2__)
// Two pixels of sums, as four 16-bit channels each, starting at source column `column`.
__m128i loadSums(const std::uint16_t* sums, int column) {
  return _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(sums + static_cast<std::size_t>(column) * 4));
}

__m128i lowOf(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }
__m128i highOf(__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); }
// The high pixel of `a`, then the low of `b`.
__m128i middleOf(__m128i a, __m128i b) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
}
// The low pixel of `a`, then the high of `b`.
__m128i outerOf(__m128i a, __m128i b) {
  return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(b), _mm_castsi128_pd(a)));
}

// Four target pixels' sums, as two registers of two pixels, from the source columns at `column`.
void sumColumns(const std::uint16_t* sums, Ratio ratio, int column, __m128i& first,
                __m128i& second) {
  switch (ratio) {
    case Ratio::same:
      first = loadSums(sums, column);
      second = loadSums(sums, column + 2);
      return;
    case Ratio::half: {
      const __m128i a = loadSums(sums, column);
      const __m128i b = loadSums(sums, column + 2);
      const __m128i c = loadSums(sums, column + 4);
      const __m128i d = loadSums(sums, column + 6);
      first = _mm_add_epi16(lowOf(a, b), highOf(a, b));
      second = _mm_add_epi16(lowOf(c, d), highOf(c, d));
      return;
    }
    case Ratio::twoThirds: {
      // Columns p0..p5 give 2p0+p1, p1+2p2, 2p3+p4, p4+2p5.
      const __m128i a = loadSums(sums, column);      // p0 p1
      const __m128i b = loadSums(sums, column + 2);  // p2 p3
      const __m128i c = loadSums(sums, column + 4);  // p4 p5
      const __m128i ends = lowOf(a, b);              // p0 p2
      const __m128i laterEnds = highOf(b, c);        // p3 p5
      first = _mm_add_epi16(_mm_add_epi16(ends, ends), highOf(a, a));
      second = _mm_add_epi16(_mm_add_epi16(laterEnds, laterEnds), lowOf(c, c));
      return;
    }
    case Ratio::third: {
      // Columns p0..p11 give p0+p1+p2, p3+p4+p5, p6+p7+p8, p9+p10+p11.
      for (int half = 0; half < 2; ++half) {
        const int at = column + 6 * half;
        const __m128i a = loadSums(sums, at);      // p0 p1
        const __m128i b = loadSums(sums, at + 2);  // p2 p3
        const __m128i c = loadSums(sums, at + 4);  // p4 p5
        const __m128i sum =
            _mm_add_epi16(_mm_add_epi16(outerOf(a, b), middleOf(a, c)), outerOf(b, c));
        (half == 0 ? first : second) = sum;
      }
      return;
    }
  }
}

// Rounded quotients of sums up to 9 × 255 by `total`: the high half of a product with the
// reciprocal rounded up is exact for dividends below 32768 and divisors up to 9.
__m128i divide(__m128i sum, int total) {
  if (total == 1) return sum;
  const __m128i rounded = _mm_add_epi16(sum, _mm_set1_epi16(static_cast<short>(total / 2)));
  const int reciprocal = (65536 + total - 1) / total;
  return _mm_mulhi_epu16(rounded, _mm_set1_epi16(static_cast<short>(reciprocal)));
}
#endif

void averageRow(const std::uint16_t* sums, Ratio ratio, int total, const BGRAImageTarget& target,
                std::uint8_t* out, AreaScalingCode code) {
  int x = 0;
#if defined(__SSE2__)
  if (code == AreaScalingCode::fastest) {
    int column = 0;
    const int columnsPerFour = ratio == Ratio::same        ? 4
                               : ratio == Ratio::half      ? 8
                               : ratio == Ratio::twoThirds ? 6
                                                           : 12;
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= target.width; x += 4, column += columnsPerFour) {
      __m128i first;
      __m128i second;
      sumColumns(sums, ratio, column, first, second);
      const __m128i pixels = _mm_packus_epi16(divide(first, total), divide(second, total));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<std::size_t>(x) * 4),
                       _mm_or_si128(pixels, opaque));
    }
  }
#endif
  for (; x < target.width; ++x) {
    averageColumns(sums, ratio, total, x, out + static_cast<std::size_t>(x) * 4);
  }
}

}  // namespace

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
  if (!source.data || !target.data || source.width < 1 || source.height < 1 ||
      source.width > BGRAImage::maximumSide || source.height > BGRAImage::maximumSide ||
      source.stride < static_cast<std::size_t>(source.width) * 4 || target.width < 1 ||
      target.height < 1 || target.stride < static_cast<std::size_t>(target.width) * 4 ||
      !ratioOf(source.width, target.width, horizontal) ||
      !ratioOf(source.height, target.height, vertical)) {
    return false;
  }
  const int total = sumOfWeights(horizontal) * sumOfWeights(vertical);
  // A row of sums is small enough to stay in the first-level cache between its two passes.
  sums.resize(static_cast<std::size_t>(source.width) * 4);
  for (int y = 0; y < target.height; ++y) {
    sumRows(source, tapsOf(vertical, y), sums.data(), code);
    averageRow(sums.data(), horizontal, total, target,
               target.data + target.stride * static_cast<std::size_t>(y), code);
  }
  return true;
}

}  // namespace tessavue
