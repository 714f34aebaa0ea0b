// Decoding one phone camera frame to BGRA, at 720p and 1080p, in one slice per picture and in
// eight as some phone encoders send: through the libavcodec backend alone (every frame an IDR, and
// a stream of predicted frames), and through MeetingCameraDecoder from submit to the delivered
// frame. The streams are camera-like (a textured scene that moves, sensor noise), made with
// libx264 before timing starts; flat pictures would decode several times cheaper. Times are wall
// clock; the CPU column counts the whole process, the decoder's own threads included.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "app/meeting/meeting_camera_decoder.hpp"
#include "tests/meeting/h264_test_stream.hpp"

namespace tessavue {
namespace {

constexpr int streamFrames = 60;
// What a phone's camera encoder spends at these sizes: a few megabits a second at 30 frames.
constexpr int streamQp = 26;

struct Stream {
  Bytes sps;
  Bytes pps;
  std::vector<Bytes> samples;  // length-prefixed, parameter sets left out
  std::vector<Bytes> accessUnits;
  double bytesPerFrame = 0;
};

Stream makeStream(int width, int height, int keyframeInterval, int slices) {
  Stream stream;
  stream.accessUnits = testing::makeH264Stream({.width = width,
                                                .height = height,
                                                .frames = streamFrames,
                                                .keyframeInterval = keyframeInterval,
                                                .slices = slices,
                                                .cameraLike = true,
                                                .qp = streamQp,
                                                .preset = "veryfast"});
  std::size_t total = 0;
  for (const auto& unit : stream.accessUnits) {
    total += unit.size();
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
  stream.bytesPerFrame = static_cast<double>(total) / static_cast<double>(streamFrames);
  return stream;
}

int heightOf(const benchmark::State& state) { return static_cast<int>(state.range(0)); }
int slicesOf(const benchmark::State& state) { return static_cast<int>(state.range(1)); }

void decodeWithBackend(benchmark::State& state, int keyframeInterval) {
  const int height = heightOf(state);
  const Stream stream = makeStream(height * 16 / 9, height, keyframeInterval, slicesOf(state));
  auto decoder = makeH264Decoder(stream.sps, stream.pps);
  if (!decoder) {
    state.SkipWithError("no decoder");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    auto pictures = decoder->decode(stream.samples[next], static_cast<std::int64_t>(next));
    benchmark::DoNotOptimize(pictures);
    // Back at the stream's start, its IDR starts the pictures over.
    next = (next + 1) % stream.samples.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["kbit/s@30"] = stream.bytesPerFrame * 8 * 30 / 1000;
}

void BM_DecodeKeyframe(benchmark::State& state) { decodeWithBackend(state, 1); }
void BM_DecodePredictedFrame(benchmark::State& state) { decodeWithBackend(state, streamFrames); }

void BM_MeetingCameraDecoderSubmitToFrame(benchmark::State& state) {
  const int height = heightOf(state);
  const Stream stream = makeStream(height * 16 / 9, height, streamFrames, slicesOf(state));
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

void sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"lines", "slices"});
  for (const int height : {720, 1080}) {
    for (const int slices : {1, 8}) benchmark->Args({height, slices});
  }
  benchmark->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

BENCHMARK(BM_DecodeKeyframe)->Apply(sizes);
BENCHMARK(BM_DecodePredictedFrame)->Apply(sizes);
BENCHMARK(BM_MeetingCameraDecoderSubmitToFrame)->Apply(sizes);

}  // namespace
}  // namespace tessavue
