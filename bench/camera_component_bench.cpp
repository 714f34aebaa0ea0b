// The camera component's cost per frame:
// - HandFrameToSink: one 1280×720 frame handed from the application's sink client to the
//   component's sink (take a pool buffer, enqueue it over the socket, the component consumes it
//   and gives it back), in one process, the rendering into the buffer excluded;
// - ComponentCpuPerFrame/0 and /1: the real `tessavue-camera` in a private PipeWire session at 15
//   frames per second with one consumer (asking for BGRA, /0, or I420, /1, which the component
//   converts each frame into) and one feeder; the figure is the component's own CPU time
//   (user + system, from the kernel's process CPU clock) per frame the consumer received;
// - RefusedStartCheck: the signature check a refused start costs the component when the same
//   program asks again and again (its executable is hashed once, then the verdict is reused).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <ctime>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "camera-extension/sink_authorization.hpp"
#include "camera-extension/sink_server.hpp"
#include "common/serial_queue.hpp"
#include "platform/code_signature.hpp"
#include "platform/linux/socket_virtual_camera.hpp"
#include "tests/camera/pipewire_consumer.hpp"
#include "tests/camera/pipewire_session.hpp"

namespace tessavue::camera {
namespace {

// Drops each callback, so nothing scheduled through this factory ever runs during the timing.
// Callers still receive a timer object, not null.
class NoTimers final : public TimerFactory {
 public:
  std::unique_ptr<RepeatingTimer> startRepeating(std::uint64_t, std::uint64_t,
                                                 std::function<void()>) override {
    return std::make_unique<RepeatingTimer>();
  }
};

// Discards every image, so passing frames on to a camera source adds no cost to the figure.
class NoSource final : public CameraSourceOutput {
 public:
  void send(const CameraImage&, std::uint64_t) override {}
};

void HandFrameToSink(benchmark::State& state) {
  tessavue::testing::TemporaryFolder folder;
  const auto socketPath = folder.path() + "/camera/sink.socket";
  SerialQueue queue(serialQueueLabel);
  MonotonicUptimeClock clock;
  NoTimers timers;
  NoSource source;
  const auto signatures = platform::makeManifestCodeSignature(TESSAVUE_TRUSTED_KEYS_DIR);
  SinkAuthorization authorization(
      *signatures, [] { return std::string(TESSAVUE_SIGNING_TEAM); }, clock);
  std::shared_ptr<SinkServer> server;
  std::shared_ptr<TessavueCameraDevice> device;
  queue.sync([&] {
    std::string error;
    server = SinkServer::create(queue.context(), socketPath, error);
    if (!server) return;
    device = TessavueCameraDevice::create({queue, clock, timers, source, *server});
    server->start(device, authorization, *signatures, {1, 2});
  });
  if (!server) {
    state.SkipWithError("could not create the sink socket");
    return;
  }
  auto system = platform::makeSocketVirtualCamera(socketPath);
  std::unique_ptr<platform::CameraSinkQueue> sinkQueue;
  std::unique_ptr<platform::CameraBufferPool> pool;
  if (system->openSinkQueue(system->find("com.tessavue.camera.device"), sinkQueue) != 0 ||
      sinkQueue->startStream() != 0 || sinkQueue->createPool(1280, 720, pool) != 0) {
    state.SkipWithError("this benchmark must be signed as the application by the build");
    return;
  }
  std::mutex lock;
  std::condition_variable arrived;
  bool delivered = false;
  std::uint64_t clientID = 0;
  queue.sync([&] { clientID = device->sinkClient()->clientID; });
  for (auto _ : state) {
    auto buffer = pool->take(5);
    if (!buffer) {
      state.SkipWithError("the pool ran dry");
      break;
    }
    buffer->pixels()[0] = 1;
    sinkQueue->enqueue(std::move(buffer), clock.nanoseconds(), 1, 15);
    queue.post([&] {
      server->consume(clientID, [&](std::optional<SinkSample> sample, int) {
        // Dropping the sample gives the buffer back to the client.
        sample.reset();
        std::lock_guard guard(lock);
        delivered = true;
        arrived.notify_one();
      });
    });
    std::unique_lock guard(lock);
    arrived.wait(guard, [&] { return delivered; });
    delivered = false;
  }
  sinkQueue->stopStream();
  sinkQueue.reset();
  pool.reset();
  queue.sync([&] {
    server.reset();
    device.reset();
  });
}
BENCHMARK(HandFrameToSink)->Unit(benchmark::kMicrosecond);

// The component's CPU time (user + system, all its threads) to the nanosecond: the kernel's
// process clock, where /proc's utime and stime come in ticks of 10 ms.
double processCpuSeconds(pid_t pid) {
  clockid_t clock{};
  timespec now{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void ComponentCpuPerFrame(benchmark::State& state) {
  auto session = tessavue::testing::PipeWireSession::start();
  if (!session) {
    state.SkipWithError("could not start a PipeWire session");
    return;
  }
  const auto socketPath = session->runtimeFolder() + "/tessavue-camera/sink.socket";
  auto camera =
      tessavue::testing::ServiceProcess::start({TESSAVUE_CAMERA_PROGRAM, "--socket", socketPath,
                                                "--trusted-keys", TESSAVUE_TRUSTED_KEYS_DIR},
                                               session->environment(), 2);
  if (!camera || !camera->readLine(10.0)) {
    state.SkipWithError("could not start tessavue-camera");
    return;
  }
  session->enterSession();
  auto feeder = tessavue::testing::ServiceProcess::start(
      {TESSAVUE_FEED_CLIENT, socketPath, "32", "128", "224"}, session->environment(), 3);
  const auto format =
      state.range(0) == 0 ? tessavue::testing::spaFormatBGRA() : tessavue::testing::spaFormatI420();
  auto consumer =
      tessavue::testing::PipeWireConsumer::connect("com.tessavue.camera.device", format);
  if (!feeder || !consumer) {
    state.SkipWithError("could not start the feeder or the consumer");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // settle: negotiation, first frames
  double cpu = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    const auto cpuBefore = processCpuSeconds(camera->pid());
    const auto framesBefore = consumer->seen().frames;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    cpu += processCpuSeconds(camera->pid()) - cpuBefore;
    frames += consumer->seen().frames - framesBefore;
    state.SetIterationTime(processCpuSeconds(camera->pid()) - cpuBefore);
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["cpu_ms_per_frame"] = frames ? cpu * 1000.0 / static_cast<double>(frames) : 0.0;
  state.counters["cpu_percent"] = cpu * 100.0 / (3.0 * static_cast<double>(state.iterations()));
  consumer.reset();
  feeder->stop();
  camera->stop();
}
BENCHMARK(ComponentCpuPerFrame)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void RefusedStartCheck(benchmark::State& state) {
  // The build's signed feeder stands for a program that keeps asking; the team it is checked
  // against is not its own, so every check refuses it.
  auto program = tessavue::testing::ServiceProcess::start({TESSAVUE_FEED_CLIENT, "--idle"});
  if (!program) {
    state.SkipWithError("could not start the signed program");
    return;
  }
  const auto signatures = platform::makeManifestCodeSignature(TESSAVUE_TRUSTED_KEYS_DIR);
  const platform::CodeRequirement requirement{std::string(platform::applicationSigningIdentifier),
                                              std::string("ZYXWV98765")};
  // Until the child runs the program, its executable is this benchmark.
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::error_code error;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(program->pid()) + "/exe", error) ==
        std::filesystem::canonical(TESSAVUE_FEED_CLIENT)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto _ : state) {
    const auto status = signatures->checkRunning(program->pid(), requirement);
    if (status != platform::CodeSignatureStatus::requirementFailed) {
      state.SkipWithError("the check did not refuse the program for its team");
      break;
    }
  }
  program->stop();
}
BENCHMARK(RefusedStartCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessavue::camera
