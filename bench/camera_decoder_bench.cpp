// Decoding one phone camera frame to BGRA, at 720p and 1080p: through the libavcodec backend alone
// (every frame an IDR, and a stream of predicted frames), and through MeetingCameraDecoder from
// submit to the delivered frame. The streams are made with libx264 before timing starts.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "app/meeting/meeting_camera_decoder.hpp"
#include "tests/meeting/h264_test_stream.hpp"

namespace tessavue {
namespace {

constexpr int streamFrames = 60;

struct Stream {
  Bytes sps;
  Bytes pps;
  std::vector<Bytes> samples;  // length-prefixed, parameter sets left out
  std::vector<Bytes> accessUnits;
};

Stream makeStream(int width, int height, int keyframeInterval) {
  Stream stream;
  stream.accessUnits = testing::makeH264Stream({.width = width,
                                                .height = height,
                                                .frames = streamFrames,
                                                .keyframeInterval = keyframeInterval});
  for (const auto& unit : stream.accessUnits) {
    Bytes sample;
    for (const auto& nal : MeetingCameraDecoder::splitAnnexB(unit)) {
      const int type = nal[0] & 0x1F;
      if (type == 7) stream.sps.assign(nal.begin(), nal.end());
      if (type == 8) stream.pps.assign(nal.begin(), nal.end());
      if (type == 7 || type == 8) continue;
      const auto length = static_cast<std::uint32_t>(nal.size());
      sample.insert(
          sample.end(),
          {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
           static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
      sample.insert(sample.end(), nal.begin(), nal.end());
    }
    stream.samples.push_back(std::move(sample));
  }
  return stream;
}

void decodeWithBackend(benchmark::State& state, int keyframeInterval) {
  const int height = static_cast<int>(state.range(0));
  const int width = height * 16 / 9;
  const Stream stream = makeStream(width, height, keyframeInterval);
  auto decoder = makeH264Decoder(stream.sps, stream.pps);
  if (!decoder) {
    state.SkipWithError("no decoder");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    auto picture = decoder->decode(stream.samples[next], static_cast<std::int64_t>(next));
    benchmark::DoNotOptimize(picture);
    next = (next + 1) % stream.samples.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DecodeKeyframe(benchmark::State& state) { decodeWithBackend(state, 1); }
void BM_DecodePredictedFrame(benchmark::State& state) { decodeWithBackend(state, streamFrames); }

void BM_MeetingCameraDecoderSubmitToFrame(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0));
  const Stream stream = makeStream(height * 16 / 9, height, streamFrames);
  auto decoder = MeetingCameraDecoder::create();
  std::mutex mutex;
  std::condition_variable delivered;
  std::uint64_t frames = 0;
  decoder->onFrame = [&](std::shared_ptr<const BGRAImage>, std::uint64_t) {
    std::lock_guard guard(mutex);
    ++frames;
    delivered.notify_all();
  };
  std::size_t next = 0;
  std::uint64_t timestamp = 0;
  for (auto _ : state) {
    const std::uint64_t before = frames;
    decoder->submit(stream.accessUnits[next], 0, timestamp++);
    std::unique_lock guard(mutex);
    delivered.wait(guard, [&] { return frames > before; });
    next = (next + 1) % stream.accessUnits.size();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DecodeKeyframe)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePredictedFrame)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeetingCameraDecoderSubmitToFrame)
    ->Arg(720)
    ->Arg(1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tessavue
