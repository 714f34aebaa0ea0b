// tessavue-camera: publishes the virtual camera "Quenby Arc Camera" to other programs and takes
// the frames for it from the signed application over the sink socket.
//
//   tessavue-camera [--socket PATH] [--v4l2 /dev/videoN] [--trusted-keys FOLDER]
//
// Every start-up step must succeed: a failure ends the program with a message naming the step.

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "camera-extension/asio_timer.hpp"
#include "camera-extension/camera_device.hpp"
#include "camera-extension/linux/pipewire_source.hpp"
#include "camera-extension/linux/v4l2_loopback.hpp"
#include "camera-extension/sink_authorization.hpp"
#include "camera-extension/sink_server.hpp"
#include "common/log.hpp"
#include "common/serial_queue.hpp"
#include "platform/code_signature.hpp"
#include "platform/linux/camera_sink_protocol.hpp"
#include "platform/system_log.hpp"

namespace tessavue::camera {
namespace {

// The component's configuration, installed beside the program and covered by its signature.
constexpr const char* configurationName = "tessavue-camera.info.json";

struct Options {
  std::string socketPath;
  std::optional<std::string> v4l2Device;
  std::string trustedKeys;
  SinkServerLimits limits;
};

[[noreturn]] void failStartup(std::string_view step, std::string_view detail) {
  std::fprintf(stderr, "tessavue-camera: start-up failed: %.*s%s%.*s\n",
               static_cast<int>(step.size()), step.data(), detail.empty() ? "" : ": ",
               static_cast<int>(detail.size()), detail.data());
  std::exit(EXIT_FAILURE);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  options.socketPath = platform::camera_sink::defaultSocketPath();
  options.trustedKeys = platform::defaultTrustedKeysFolder();
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (index + 1 >= argc) failStartup("read the options", "missing value for an option");
    if (argument == "--socket") {
      options.socketPath = argv[++index];
    } else if (argument == "--v4l2") {
      options.v4l2Device = argv[++index];
    } else if (argument == "--trusted-keys") {
      options.trustedKeys = argv[++index];
    } else if (argument == "--proof-timeout-ms") {
      // For tests that watch a connection outlive the time-out without waiting seconds.
      const std::string_view value = argv[++index];
      int milliseconds = 0;
      const auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), milliseconds);
      if (error != std::errc{} || end != value.data() + value.size() || milliseconds < 100 ||
          milliseconds > 60000) {
        failStartup("read the options", "--proof-timeout-ms takes 100 to 60000");
      }
      options.limits.proofTimeout = std::chrono::milliseconds(milliseconds);
    } else {
      failStartup("read the options", argument);
    }
  }
  return options;
}

// Both outputs at once: the PipeWire node and, where present, the loopback device.
class FanOut final : public CameraSourceOutput {
 public:
  void send(const CameraImage& image, std::uint64_t hostTime) override {
    if (pipewire) pipewire->send(image, hostTime);
    if (loopback) loopback->send(image, hostTime);
  }
  std::unique_ptr<PipeWireSource> pipewire;
  std::unique_ptr<V4l2LoopbackOutput> loopback;
};

// Small non-zero numbers that name the device and its sink stream for this run only, so a
// client notices when the component restarted.
SinkServer::Identity freshIdentity() {
  std::random_device random;
  std::uniform_int_distribution<std::uint32_t> pick(1, 0xfffe);
  const auto device = pick(random);
  return {device, device + 1};
}

struct Component {
  MonotonicUptimeClock clock;
  std::unique_ptr<AsioTimerFactory> timers;
  FanOut source;
  std::shared_ptr<SinkServer> server;
  std::shared_ptr<TessavueCameraDevice> device;
  std::unique_ptr<platform::CodeSignature> signatures;
  std::unique_ptr<SinkAuthorization> authorization;
  std::unique_ptr<V4l2DeviceCalls> v4l2Calls;
};

std::string configurationPath() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) failStartup("find the component's configuration", error.message());
  return (self.parent_path() / configurationName).string();
}

void build(Component& component, SerialQueue& queue, const Options& options) {
  auto& context = queue.context();
  component.timers = std::make_unique<AsioTimerFactory>(context);
  component.signatures = platform::makeManifestCodeSignature(options.trustedKeys);
  const auto configuration = configurationPath();
  component.authorization = std::make_unique<SinkAuthorization>(
      *component.signatures, [configuration] { return readTeamIdentifier(configuration); },
      component.clock);

  std::string error;
  component.server = SinkServer::create(context, options.socketPath, error, options.limits);
  if (!component.server) failStartup("create the sink socket", error);
  component.device = TessavueCameraDevice::create(
      {queue, component.clock, *component.timers, component.source, *component.server});

  std::weak_ptr<TessavueCameraDevice> weak = component.device;
  PipeWireSource::Callbacks callbacks;
  callbacks.onConsumerStarted = [weak] {
    if (auto device = weak.lock()) device->startStreaming(false);
  };
  callbacks.onConsumerStopped = [weak] {
    if (auto device = weak.lock()) device->stopStreaming(false);
  };
  callbacks.onFailure = [](const std::string& reason) {
    // Without its node the component serves nobody; ending lets the session restart it.
    logError("tessavue-camera: " + reason);
    std::_Exit(EXIT_FAILURE);
  };
  component.source.pipewire = PipeWireSource::create(context, std::move(callbacks), error);
  if (!component.source.pipewire) failStartup("publish the PipeWire camera node", error);

  component.v4l2Calls = makeSystemV4l2DeviceCalls();
  auto loopbackPath = options.v4l2Device;
  if (!loopbackPath) loopbackPath = findLoopbackDevice(*component.v4l2Calls);
  if (loopbackPath) {
    component.source.loopback =
        V4l2LoopbackOutput::open(*component.v4l2Calls, *loopbackPath, error);
    if (!component.source.loopback) failStartup("open the v4l2loopback device", error);
    // The loopback device has readers the component cannot see; it is always fed.
    component.device->startStreaming(false);
  }
  component.server->start(component.device, *component.authorization, *component.signatures,
                          freshIdentity());
}

}  // namespace
}  // namespace tessavue::camera

int main(int argc, char** argv) {
  using namespace tessavue::camera;
  // The authorisation lines belong in the journal, where they can be found by subsystem.
  tessavue::installSystemLogSink();
  const auto options = parseOptions(argc, argv);

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before the queue's thread starts, so only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  tessavue::SerialQueue queue(serialQueueLabel);
  Component component;
  queue.sync([&] { build(component, queue, options); });
  std::fprintf(stderr, "tessavue-camera: serving %s\n", component.server->path().c_str());

  int received = 0;
  sigwait(&stopSignals, &received);
  queue.sync([&] {
    component.source.loopback.reset();
    component.source.pipewire.reset();
    component.server.reset();
    component.device.reset();
  });
  return EXIT_SUCCESS;
}
