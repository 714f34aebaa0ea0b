// One decoded phone frame fitted to 1280 x 720 on black and handed to the virtual camera's sink,
// as the application does for every camera frame. The sink here is memory: pooled buffers that
// the "component" takes at once, so the figure is the application's own cost per frame.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/meeting/virtual_meeting_devices.hpp"
#include "common/clock.hpp"
#include "common/main_queue.hpp"
#include "platform/image_scaler.hpp"
#include "tests/meeting/virtual_devices_fakes.hpp"

namespace tessavue {
namespace {

// Five reusable buffers, as the shared-memory pool keeps them.
class MemoryPool final : public platform::CameraBufferPool {
 public:
  class Buffer final : public platform::CameraSinkBuffer {
   public:
    Buffer(MemoryPool& pool, std::vector<std::uint8_t>& bytes) : pool(pool), bytes(bytes) {}
    ~Buffer() override { pool.free.push_back(&bytes); }
    int width() const override { return 1280; }
    int height() const override { return 720; }
    std::span<std::uint8_t> pixels() override { return bytes; }

   private:
    MemoryPool& pool;
    std::vector<std::uint8_t>& bytes;
  };

  MemoryPool() : storage(5, std::vector<std::uint8_t>(1280 * 720 * 4)) {
    for (auto& bytes : storage) free.push_back(&bytes);
  }
  std::unique_ptr<platform::CameraSinkBuffer> take(std::size_t) override {
    if (free.empty()) return nullptr;
    auto* bytes = free.back();
    free.pop_back();
    return std::make_unique<Buffer>(*this, *bytes);
  }

 private:
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<std::vector<std::uint8_t>*> free;
};

class MemoryQueue final : public platform::CameraSinkQueue {
 public:
  int startStream() override { return 0; }
  void stopStream() override {}
  int createPool(int, int, std::unique_ptr<platform::CameraBufferPool>& pool) override {
    pool = std::make_unique<MemoryPool>();
    return 0;
  }
  std::size_t capacity() const override { return 8; }
  std::size_t count() const override { return 0; }
  bool enqueue(std::unique_ptr<platform::CameraSinkBuffer> buffer, std::uint64_t, std::int64_t,
               std::int32_t) override {
    benchmark::DoNotOptimize(buffer->pixels()[0]);
    ++handed;
    return true;  // taken by the component at once; the buffer goes back to the pool
  }
  std::size_t handed = 0;
};

class MemoryCamera final : public platform::VirtualCameraSystem {
 public:
  MemoryQueue* queue = nullptr;
  platform::VirtualCameraDevice find(std::string_view) override { return {1, 2}; }
  int openSinkQueue(platform::VirtualCameraDevice,
                    std::unique_ptr<platform::CameraSinkQueue>& opened) override {
    auto fresh = std::make_unique<MemoryQueue>();
    queue = fresh.get();
    opened = std::move(fresh);
    return 0;
  }
};

BGRAImage pattern(int width, int height) {
  BGRAImage image = BGRAImage::blank(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image.row(y);
    for (int x = 0; x < width; ++x) {
      row[x * 4] = static_cast<std::uint8_t>(x * 7 + y);
      row[x * 4 + 1] = static_cast<std::uint8_t>(y * 3);
      row[x * 4 + 2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
      row[x * 4 + 3] = 255;
    }
  }
  return image;
}

void sendFrame(benchmark::State& state, int width, int height) {
  FakeClock clock;
  ManualMainQueue mainQueue(clock);
  MemoryCamera camera;
  testing::FakeMicrophoneOutput microphone;
  testing::FakeLauncher launcher;
  auto scaler = makeImageScaler();
  auto devices =
      VirtualMeetingDevices::create({camera, microphone, launcher, *scaler, mainQueue, clock});
  const BGRAImage frame = pattern(width, height);
  for (auto _ : state) {
    clock.advance(0.061);  // past the pacing, so every frame is fitted and handed over
    benchmark::DoNotOptimize(devices->sendCamera(frame, 0));
  }
  if (!camera.queue || camera.queue->handed != static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("not every frame reached the sink");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SendCameraLandscape1080p(benchmark::State& state) { sendFrame(state, 1920, 1080); }
void BM_SendCameraPortrait1080p(benchmark::State& state) { sendFrame(state, 1080, 1920); }
void BM_SendCameraUpscale360p(benchmark::State& state) { sendFrame(state, 640, 360); }

BENCHMARK(BM_SendCameraLandscape1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SendCameraPortrait1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SendCameraUpscale360p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tessavue
