#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/area_scaling.hpp"
#include "platform/image_scaler.hpp"
#include "platform/linux/swscale_image_scaler.hpp"

namespace tessavue {
namespace {

// Area averaging: every source pixel counts once, so thin text strokes fade evenly instead of
// vanishing between samples.
constexpr int scalingFlags = SWS_AREA;
// The scaler's own slice threads: one 1920×1080 reduction takes about 4.5 ms on one core and
// 1.6 ms on four; more threads gain little and take cores from the encoder and the interface.
constexpr unsigned maximumScalingThreads = 4;

struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePointer = std::unique_ptr<AVFrame, FrameDeleter>;

struct ContextDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using ContextPointer = std::unique_ptr<SwsContext, ContextDeleter>;

static_assert(std::endian::native == std::endian::little, "pixels are assembled little-endian");

void keepCallersMemory(void*, std::uint8_t*) {}

// Other ratios: scales to planar RGB and interleaves the planes itself. The library's packed-RGB
// output path goes through YUV with halved chroma: slower by a factor of three and it smears
// coloured text; its planar-RGB path keeps every channel exact.
class SwscaleImageScaler final : public ImageScaler {
 public:
  explicit SwscaleImageScaler(bool averagesUsualRatios)
      : averagesUsualRatios(averagesUsualRatios) {}

  bool scale(const BGRAImageView& source, BGRAImage& target) override {
    if (target.width < 1 || target.height < 1 ||
        target.bytes.size() < target.stride * static_cast<std::size_t>(target.height)) {
      return false;
    }
    return scaleInto(source, {target.bytes.data(), target.width, target.height, target.stride});
  }

  bool scaleInto(const BGRAImageView& source, const BGRAImageTarget& target) override {
    if (!source.data || source.width < 1 || source.height < 1 ||
        source.width > BGRAImage::maximumSide || source.height > BGRAImage::maximumSide ||
        source.stride < static_cast<std::size_t>(source.width) * 4 ||
        source.stride > static_cast<std::size_t>(INT32_MAX) || !target.data || target.width < 1 ||
        target.height < 1 || target.width > BGRAImage::maximumSide ||
        target.height > BGRAImage::maximumSide ||
        target.stride < static_cast<std::size_t>(target.width) * 4) {
      return false;
    }
    // The usual screen reductions (and no reduction at all) are exact area averages done here at
    // a fraction of the library's cost; it takes every other ratio.
    const bool sameSize = source.width == target.width && source.height == target.height;
    if ((averagesUsualRatios || sameSize) &&
        AreaScaler::handles(source.width, source.height, target.width, target.height)) {
      return areas.scale(source, target);
    }
    if (!prepare(source, target)) return false;

    // The source is borrowed, not copied: the frame only refers to it for this call.
    FramePointer input(av_frame_alloc());
    if (!input) return false;
    input->width = source.width;
    input->height = source.height;
    input->format = AV_PIX_FMT_BGR0;
    input->data[0] = const_cast<std::uint8_t*>(source.data);
    input->linesize[0] = static_cast<int>(source.stride);
    input->buf[0] = av_buffer_create(input->data[0], source.stride * source.height,
                                     keepCallersMemory, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!input->buf[0]) return false;
    if (sws_scale_frame(context.get(), planes.get(), input.get()) < 0) return false;

    interleave(target);
    return true;
  }

  bool scaleToPlanes(const BGRAImageView& source, YUV420Image& target, int firstRow,
                     int endRow) override {
    const bool sameSize = source.width == target.width && source.height == target.height;
    if ((averagesUsualRatios || sameSize) &&
        AreaScaler::handles(source.width, source.height, target.width, target.height)) {
      return areas.scaleToPlanes(source, target, firstRow, endRow);
    }
    if (target.width < 1 || target.height < 1) return false;
    if (whole.width != target.width || whole.height != target.height) {
      whole = BGRAImage::blank(target.width, target.height);
    }
    return scale(source, whole) && areas.convertToPlanes(whole.view(), target, 0, target.lumaRows);
  }

 private:
  bool prepare(const BGRAImageView& source, const BGRAImageTarget& target) {
    if (context && source.width == sourceWidth && source.height == sourceHeight &&
        target.width == planes->width && target.height == planes->height) {
      return true;
    }
    context.reset();
    planes.reset();
    ContextPointer fresh(sws_alloc_context());
    if (!fresh) return false;
    const unsigned threads =
        std::clamp(std::thread::hardware_concurrency(), 1u, maximumScalingThreads);
    SwsContext* raw = fresh.get();
    if (av_opt_set_int(raw, "srcw", source.width, 0) < 0 ||
        av_opt_set_int(raw, "srch", source.height, 0) < 0 ||
        av_opt_set_int(raw, "src_format", AV_PIX_FMT_BGR0, 0) < 0 ||
        av_opt_set_int(raw, "dstw", target.width, 0) < 0 ||
        av_opt_set_int(raw, "dsth", target.height, 0) < 0 ||
        av_opt_set_int(raw, "dst_format", AV_PIX_FMT_GBRP, 0) < 0 ||
        av_opt_set_int(raw, "sws_flags", scalingFlags, 0) < 0 ||
        av_opt_set_int(raw, "threads", threads, 0) < 0 ||
        sws_init_context(raw, nullptr, nullptr) < 0) {
      return false;
    }
    FramePointer output(av_frame_alloc());
    if (!output) return false;
    output->width = target.width;
    output->height = target.height;
    output->format = AV_PIX_FMT_GBRP;
    if (av_frame_get_buffer(output.get(), 0) < 0) return false;
    context = std::move(fresh);
    planes = std::move(output);
    sourceWidth = source.width;
    sourceHeight = source.height;
    return true;
  }

  // The three planes back into pixels. Sixteen at a time where the processor allows: a quarter of
  // the scaling time otherwise goes here.
  void interleave(const BGRAImageTarget& target) const {
    // Planes of GBRP: 0 green, 1 blue, 2 red.
    for (int y = 0; y < target.height; ++y) {
      const std::uint8_t* green = planeRow(0, y);
      const std::uint8_t* blue = planeRow(1, y);
      const std::uint8_t* red = planeRow(2, y);
      std::uint8_t* row = targetRow(target, y);
      int x = 0;
#if defined(__SSE2__)
      const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
      for (; x + 16 <= target.width; x += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + x));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + x));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + x));
        const __m128i blueGreenLow = _mm_unpacklo_epi8(b, g);
        const __m128i blueGreenHigh = _mm_unpackhi_epi8(b, g);
        const __m128i redAlphaLow = _mm_unpacklo_epi8(r, opaque);
        const __m128i redAlphaHigh = _mm_unpackhi_epi8(r, opaque);
        auto* out = reinterpret_cast<__m128i*>(row + x * 4);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(blueGreenLow, redAlphaLow));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(blueGreenLow, redAlphaLow));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(blueGreenHigh, redAlphaHigh));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(blueGreenHigh, redAlphaHigh));
      }
#endif
      for (; x < target.width; ++x) {
        // Little-endian: blue in the lowest byte.
        const std::uint32_t pixel = std::uint32_t{blue[x]} | std::uint32_t{green[x]} << 8 |
                                    std::uint32_t{red[x]} << 16 | 0xFF000000u;
        std::memcpy(row + static_cast<std::size_t>(x) * 4, &pixel, 4);
      }
    }
  }

  static std::uint8_t* targetRow(const BGRAImageTarget& target, int y) {
    return target.data + target.stride * static_cast<std::size_t>(y);
  }

  const std::uint8_t* planeRow(int plane, int y) const {
    return planes->data[plane] + static_cast<std::ptrdiff_t>(y) * planes->linesize[plane];
  }

  const bool averagesUsualRatios;
  AreaScaler areas;
  BGRAImage whole;  // other ratios: the scaled picture on its way into the planes
  ContextPointer context;
  FramePointer planes;
  int sourceWidth = 0;
  int sourceHeight = 0;
};

}  // namespace

std::unique_ptr<ImageScaler> makeImageScaler() {
  return std::make_unique<SwscaleImageScaler>(/*averagesUsualRatios=*/true);
}

std::unique_ptr<ImageScaler> makeLibraryImageScaler() {
  return std::make_unique<SwscaleImageScaler>(/*averagesUsualRatios=*/false);
}

}  // namespace tessavue
