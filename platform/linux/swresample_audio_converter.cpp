/*
 * Converts captured audio to 48 kHz stereo in interleaved 16-bit samples with libswresample. The
 * factory opens the converter before handing it out, so convert() runs with an initialised
 * context. That context lives across calls and can hold samples not yet delivered, so one
 * converter serves one stream, fed in order.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform/system_audio_capture.hpp"

namespace tessavue {
namespace {

constexpr int targetRate = 48000;
constexpr int targetChannels = 2;
// Two channels of two bytes each.
constexpr std::size_t targetFrameBytes = 4;

struct ResamplerDeleter {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

AVSampleFormat sampleFormatOf(AudioSampleType type) {
  switch (type) {
    case AudioSampleType::s16:
      return AV_SAMPLE_FMT_S16;
    case AudioSampleType::s32:
      return AV_SAMPLE_FMT_S32;
    case AudioSampleType::float32:
      break;
  }
  return AV_SAMPLE_FMT_FLT;
}

class SwresampleAudioConverter final : public AudioConverter {
 public:
  bool open(const AudioFormat& source) {
    // NaN passes both range comparisons, hence the separate finiteness test; the upper limit keeps
    // the rounded rate within an int.
    if (!std::isfinite(source.sampleRate) || source.sampleRate < 1 ||
        source.sampleRate > std::numeric_limits<int>::max() || source.channels < 1) {
      return false;
    }
    sourceFrameBytes = source.bytesPerFrame();
    AVChannelLayout input;
    AVChannelLayout output;
    av_channel_layout_default(&input, source.channels);
    av_channel_layout_default(&output, targetChannels);
    SwrContext* raw = nullptr;
    const int made = swr_alloc_set_opts2(
        &raw, &output, AV_SAMPLE_FMT_S16, targetRate, &input, sampleFormatOf(source.sampleType),
        static_cast<int>(std::lround(source.sampleRate)), 0, nullptr);
    // The resampler has its own copies of the layouts by now, so these can go whatever the
    // outcome.
    av_channel_layout_uninit(&input);
    av_channel_layout_uninit(&output);
    context.reset(raw);
    return made >= 0 && context && swr_init(context.get()) >= 0;
  }

  std::optional<Bytes> convert(ByteView input, std::int64_t frames,
                               std::int64_t capacityFrames) override {
    // The sign test must come before the cast in the size test, which would turn a negative count
    // into a huge one.
    if (frames < 0 || capacityFrames < 1 || frames > std::numeric_limits<int>::max() ||
        capacityFrames > std::numeric_limits<int>::max() ||
        input.size() < static_cast<std::size_t>(frames) * sourceFrameBytes) {
      return std::nullopt;
    }
    Bytes output(static_cast<std::size_t>(capacityFrames) * targetFrameBytes);
    std::uint8_t* out[] = {output.data()};
    const std::uint8_t* in[] = {input.data()};
    // The frames produced can be fewer than the capacity, even none; input that does not fit the
    // output stays in the context for the next call.
    const int produced = swr_convert(context.get(), out, static_cast<int>(capacityFrames), in,
                                     static_cast<int>(frames));
    if (produced < 0) return std::nullopt;
    // For example, 480 produced frames leave 1920 bytes.
    output.resize(static_cast<std::size_t>(produced) * targetFrameBytes);
    return output;
  }

 private:
  std::unique_ptr<SwrContext, ResamplerDeleter> context;
  std::size_t sourceFrameBytes = 0;
};

}  // namespace

std::unique_ptr<AudioConverter> makeAudioConverter(const AudioFormat& source) {
  auto converter = std::make_unique<SwresampleAudioConverter>();
  if (!converter->open(source)) return nullptr;
  return converter;
}

}  // namespace tessavue
