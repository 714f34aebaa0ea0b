#include "platform/area_scaling.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessavue {
namespace {

static_assert(std::endian::native == std::endian::little, "pixels are assembled little-endian");

// How one axis is reduced: 1:1, 2:1, 3:2 or 3:1.
enum class Ratio { same, half, twoThirds, third };

struct Tap {
  int index = 0;   // source row or column
  int weight = 0;  // the axis's weights add up to `sumOfWeights`
};

// The source pixels one target pixel of an axis covers, with how much of each. For two thirds a
// target pixel covers one and a half source pixels: the whole near one (2) and half the next (1).
struct Taps {
  std::array<Tap, 3> taps{};
  int count = 0;
};

constexpr int sumOfWeights(Ratio ratio) {
  return ratio == Ratio::same ? 1 : ratio == Ratio::half ? 2 : 3;
}

constexpr int tapCount(Ratio ratio) {
  return ratio == Ratio::same ? 1 : ratio == Ratio::third ? 3 : 2;
}

constexpr Taps tapsOf(Ratio ratio, int target) {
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

// The sums of one target row's source rows, per byte of the row (alpha included and ignored
// later): at most 3 × 255 each. Rows reduced to two thirds go by pairs (below).
template <Ratio vertical>
void sumRows(const BGRAImageView& source, int y, std::uint16_t* sums, AreaScalingCode code) {
  constexpr int count = tapCount(vertical);
  const Taps rows = tapsOf(vertical, y);
  const std::size_t bytes = static_cast<std::size_t>(source.width) * 4;
  const std::uint8_t* row[3] = {};
  for (int k = 0; k < count; ++k) {
    row[k] = source.data + source.stride * static_cast<std::size_t>(rows.taps[k].index);
  }
  std::size_t i = 0;
#if defined(__SSE2__)
  if (code == AreaScalingCode::fastest) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
      __m128i low = zero;
      __m128i high = zero;
      for (int k = 0; k < count; ++k) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[k] + i));
        low = _mm_add_epi16(low, _mm_unpacklo_epi8(pixels, zero));
        high = _mm_add_epi16(high, _mm_unpackhi_epi8(pixels, zero));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8), high);
    }
  }
#endif
  for (; i < bytes; ++i) {
    int sum = 0;
    for (int k = 0; k < count; ++k) sum += row[k][i];
    sums[i] = static_cast<std::uint16_t>(sum);
  }
}

#if defined(__SSE2__)
constexpr std::size_t prefetchDistance = 512;
#endif

// The sums of a pair of target rows reduced to two thirds, in one pass over their three source
// rows: 2·r0 + r1 and r1 + 2·r2.
void sumRowPair(const BGRAImageView& source, int y, std::uint16_t* first, std::uint16_t* second,
                AreaScalingCode code) {
  const std::size_t bytes = static_cast<std::size_t>(source.width) * 4;
  const std::uint8_t* r0 = source.data + source.stride * static_cast<std::size_t>(y / 2 * 3);
  const std::uint8_t* r1 = r0 + source.stride;
  const std::uint8_t* r2 = r1 + source.stride;
  std::size_t i = 0;
#if defined(__SSE2__)
  if (code == AreaScalingCode::fastest) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
      if (i % 64 == 0 && i + prefetchDistance < bytes) {
        // A fresh grab is not in the caches, and the processor's own prefetching stops at each
        // page boundary of the three rows; asking ahead keeps the loads from stalling.
        _mm_prefetch(reinterpret_cast<const char*>(r0 + i + prefetchDistance), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(r1 + i + prefetchDistance), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(r2 + i + prefetchDistance), _MM_HINT_T0);
      }
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + i));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r2 + i));
      const __m128i aLow = _mm_unpacklo_epi8(a, zero);
      const __m128i aHigh = _mm_unpackhi_epi8(a, zero);
      const __m128i bLow = _mm_unpacklo_epi8(b, zero);
      const __m128i bHigh = _mm_unpackhi_epi8(b, zero);
      const __m128i cLow = _mm_unpacklo_epi8(c, zero);
      const __m128i cHigh = _mm_unpackhi_epi8(c, zero);
      auto* out0 = reinterpret_cast<__m128i*>(first + i);
      auto* out1 = reinterpret_cast<__m128i*>(second + i);
      _mm_storeu_si128(out0, _mm_add_epi16(_mm_add_epi16(aLow, aLow), bLow));
      _mm_storeu_si128(out0 + 1, _mm_add_epi16(_mm_add_epi16(aHigh, aHigh), bHigh));
      _mm_storeu_si128(out1, _mm_add_epi16(_mm_add_epi16(cLow, cLow), bLow));
      _mm_storeu_si128(out1 + 1, _mm_add_epi16(_mm_add_epi16(cHigh, cHigh), bHigh));
    }
  }
#endif
  for (; i < bytes; ++i) {
    first[i] = static_cast<std::uint16_t>(2 * r0[i] + r1[i]);
    second[i] = static_cast<std::uint16_t>(r1[i] + 2 * r2[i]);
  }
}

// Portable: one target pixel from the row sums, rounded to nearest.
template <Ratio ratio, int total>
void averageColumns(const std::uint16_t* sums, int x, std::uint8_t* out) {
  const Taps columns = tapsOf(ratio, x);
  std::uint32_t pixel = 0xFF000000u;
  for (int channel = 0; channel < 3; ++channel) {
    int sum = 0;
    for (int k = 0; k < tapCount(ratio); ++k) {
      sum += columns.taps[k].weight * sums[static_cast<std::size_t>(columns.taps[k].index) * 4 +
                                           static_cast<std::size_t>(channel)];
    }
    pixel |= static_cast<std::uint32_t>((sum + total / 2) / total) << (8 * channel);
  }
  std::memcpy(out, &pixel, 4);
}

#if defined(__SSE2__)
// Two pixels of sums, as four 16-bit channels each, starting at source column `column`.
[[gnu::always_inline]] inline __m128i loadSums(const std::uint16_t* sums, int column) {
  return _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(sums + static_cast<std::size_t>(column) * 4));
}

[[gnu::always_inline]] inline __m128i lowOf(__m128i a, __m128i b) {
  return _mm_unpacklo_epi64(a, b);
}
[[gnu::always_inline]] inline __m128i highOf(__m128i a, __m128i b) {
  return _mm_unpackhi_epi64(a, b);
}
// The high pixel of `a`, then the low of `b`.
[[gnu::always_inline]] inline __m128i middleOf(__m128i a, __m128i b) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
}
// The low pixel of `a`, then the high of `b`.
[[gnu::always_inline]] inline __m128i outerOf(__m128i a, __m128i b) {
  return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(b), _mm_castsi128_pd(a)));
}

// Four target pixels' sums, as two registers of two pixels, from the source columns at `column`.
template <Ratio ratio>
[[gnu::always_inline]] inline void sumColumns(const std::uint16_t* sums, int column, __m128i& first,
                                              __m128i& second) {
  if constexpr (ratio == Ratio::same) {
    first = loadSums(sums, column);
    second = loadSums(sums, column + 2);
  } else if constexpr (ratio == Ratio::half) {
    const __m128i a = loadSums(sums, column);
    const __m128i b = loadSums(sums, column + 2);
    const __m128i c = loadSums(sums, column + 4);
    const __m128i d = loadSums(sums, column + 6);
    first = _mm_add_epi16(lowOf(a, b), highOf(a, b));
    second = _mm_add_epi16(lowOf(c, d), highOf(c, d));
  } else if constexpr (ratio == Ratio::twoThirds) {
    // Columns p0..p5 give 2p0+p1, p1+2p2, 2p3+p4, p4+2p5.
    const __m128i a = loadSums(sums, column);      // p0 p1
    const __m128i b = loadSums(sums, column + 2);  // p2 p3
    const __m128i c = loadSums(sums, column + 4);  // p4 p5
    const __m128i ends = lowOf(a, b);              // p0 p2
    const __m128i laterEnds = highOf(b, c);        // p3 p5
    first = _mm_add_epi16(_mm_add_epi16(ends, ends), highOf(a, a));
    second = _mm_add_epi16(_mm_add_epi16(laterEnds, laterEnds), lowOf(c, c));
  } else {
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
  }
}

// Rounded quotients of sums up to 9 × 255 by `total`: the high half of a product with the
// reciprocal rounded up is exact for dividends below 32768 and divisors up to 9.
template <int total>
[[gnu::always_inline]] inline __m128i divide(__m128i sum) {
  if constexpr (total == 1) {
    return sum;
  } else {
    const __m128i rounded = _mm_add_epi16(sum, _mm_set1_epi16(static_cast<short>(total / 2)));
    constexpr int reciprocal = (65536 + total - 1) / total;
    return _mm_mulhi_epu16(rounded, _mm_set1_epi16(static_cast<short>(reciprocal)));
  }
}
#endif

template <Ratio ratio, int total>
void averageRow(const std::uint16_t* sums, int width, std::uint8_t* out, AreaScalingCode code) {
  int x = 0;
#if defined(__SSE2__)
  if (code == AreaScalingCode::fastest) {
    int column = 0;
    constexpr int columnsPerFour = ratio == Ratio::same        ? 4
                                   : ratio == Ratio::half      ? 8
                                   : ratio == Ratio::twoThirds ? 6
                                                               : 12;
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= width; x += 4, column += columnsPerFour) {
      __m128i first;
      __m128i second;
      sumColumns<ratio>(sums, column, first, second);
      const __m128i pixels = _mm_packus_epi16(divide<total>(first), divide<total>(second));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<std::size_t>(x) * 4),
                       _mm_or_si128(pixels, opaque));
    }
  }
#endif
  for (; x < width; ++x)
    averageColumns<ratio, total>(sums, x, out + static_cast<std::size_t>(x) * 4);
}

template <Ratio horizontal, Ratio vertical>
void scaleRows(const BGRAImageView& source, const BGRAImageTarget& target, std::uint16_t* sums,
               AreaScalingCode code) {
  constexpr int total = sumOfWeights(horizontal) * sumOfWeights(vertical);
  auto average = [&](const std::uint16_t* rowSums, int y) {
    averageRow<horizontal, total>(rowSums, target.width,
                                  target.data + target.stride * static_cast<std::size_t>(y), code);
  };
  if constexpr (vertical == Ratio::twoThirds) {
    // Two thirds of a whole number of rows is even.
    std::uint16_t* second = sums + static_cast<std::size_t>(source.width) * 4;
    for (int y = 0; y + 1 < target.height; y += 2) {
      sumRowPair(source, y, sums, second, code);
      average(sums, y);
      average(second, y + 1);
    }
  } else {
    for (int y = 0; y < target.height; ++y) {
      sumRows<vertical>(source, y, sums, code);
      average(sums, y);
    }
  }
}

// Calls `work` with the ratio as a compile-time constant, so each pair of ratios gets code of its
// own.
template <typename Work>
void withRatio(Ratio ratio, Work&& work) {
  switch (ratio) {
    case Ratio::same:
      return work(std::integral_constant<Ratio, Ratio::same>{});
    case Ratio::half:
      return work(std::integral_constant<Ratio, Ratio::half>{});
    case Ratio::twoThirds:
      return work(std::integral_constant<Ratio, Ratio::twoThirds>{});
    case Ratio::third:
      return work(std::integral_constant<Ratio, Ratio::third>{});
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
  sums.resize(static_cast<std::size_t>(source.width) * 4 * 2);
  withRatio(horizontal, [&](auto across) {
    withRatio(vertical, [&](auto down) {
      scaleRows<decltype(across)::value, decltype(down)::value>(source, target, sums.data(), code);
    });
  });
  return true;
}

}  // namespace tessavue
