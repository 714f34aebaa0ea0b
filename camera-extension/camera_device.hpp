#pragma once

// The camera component's device: one source stream that other programs read video from and one
// sink stream that the application feeds. Every 1/15 s the device takes at most one fed frame
// from the sink and sends the source the newest fed frame while it is fresh, else a black frame.
// Everything here runs on the component's one serial queue; the outside world (the timer, the
// sink's transport, the published source) is reached through the small interfaces below so that
// the logic runs unchanged on a fake clock in tests.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/serial_queue.hpp"

namespace tessavue::camera {

constexpr std::uint32_t fourCharacterCode(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d));
}

constexpr int frameWidth = 1280;
constexpr int frameHeight = 720;
constexpr std::uint32_t pixelFormatBGRA = fourCharacterCode('B', 'G', 'R', 'A');
constexpr int framesPerSecond = 15;
constexpr std::uint64_t frameIntervalNanoseconds = 1'000'000'000ULL / framesPerSecond;
constexpr std::uint64_t timerLeewayNanoseconds = 2'000'000;
// A fed frame 500,000,000 ns old is stale: half a second without a new frame means the feed
// stalled, and a frozen picture would hide that from the other side of the meeting.
constexpr std::uint64_t freshnessLimitNanoseconds = 499'999'999;

inline constexpr const char* deviceName = "Quenby Arc Camera";
inline constexpr const char* legacyDeviceIdentifier = "com.tessavue.camera.device";
inline constexpr const char* deviceModel = "Quenby Arc Phone Camera";
inline constexpr const char* providerManufacturer = "Quenby Arc";
inline constexpr const char* serialQueueLabel = "com.tessavue.camera.extension";

// Uptime in nanoseconds (CLOCK_MONOTONIC, which stops while the machine sleeps).
class UptimeClock {
 public:
  virtual ~UptimeClock() = default;
  virtual std::uint64_t nanoseconds() const = 0;
};

class MonotonicUptimeClock final : public UptimeClock {
 public:
  std::uint64_t nanoseconds() const override;
};

// One picture: rows of `bytesPerRow` bytes. Whoever made it keeps the memory alive until the
// image is destroyed (a fed frame gives its shared-memory buffer back to the feeder then).
class CameraImage {
 public:
  virtual ~CameraImage() = default;
  int width = 0;
  int height = 0;
  std::uint32_t pixelFormat = 0;
  std::size_t bytesPerRow = 0;
  const std::uint8_t* data = nullptr;
};

// A heap-backed image: the black frame, and frames made in tests.
class OwnedCameraImage final : public CameraImage {
 public:
  OwnedCameraImage(int width, int height, std::uint32_t pixelFormat, std::uint8_t fill = 0);
  std::vector<std::uint8_t>& bytes() { return storage; }

 private:
  std::vector<std::uint8_t> storage;
};

// One fed frame as the sink delivers it.
struct SinkSample {
  std::shared_ptr<const CameraImage> image;
  std::uint64_t sequenceNumber = 0;
};

// The client that may feed the sink: its process, the signing identifier it claims (unverified)
// and the identifier of its connection.
struct SinkClient {
  pid_t pid = 0;  // the process that asked, as the kernel attests it
  std::optional<std::string> signingID;
  std::uint64_t clientID = 0;
  // The process that opened the connection; a request from any other process is refused (a
  // program could connect, hand the connection to a child and exec the application).
  std::optional<pid_t> connectedPID = std::nullopt;
};

// Where outgoing frames go (the published video node, and a v4l2loopback device where one exists).
class CameraSourceOutput {
 public:
  virtual ~CameraSourceOutput() = default;
  virtual void send(const CameraImage& image, std::uint64_t hostTimeNanoseconds) = 0;
};

// The sink stream's transport.
class CameraSinkInput {
 public:
  virtual ~CameraSinkInput() = default;
  // `error` 0 and a sample, or an error (a sample may still be missing without one).
  using Completion = std::function<void(std::optional<SinkSample> sample, int error)>;
  // Asks `client` for its next buffer; `completion` runs once, on any thread or later.
  virtual void consume(std::uint64_t clientID, Completion completion) = 0;
  // Tells the feeder that the buffer with this sequence number was taken.
  virtual void scheduledOutputChanged(std::uint64_t clientID, std::uint64_t sequenceNumber,
                                      std::uint64_t hostTimeNanoseconds) = 0;
};

// A repeating timer; dropping it cancels it.
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;
  // Fires `handler` on the device's queue from now on, every `interval`, within `leeway`.
  virtual std::unique_ptr<RepeatingTimer> startRepeating(std::uint64_t intervalNanoseconds,
                                                         std::uint64_t leewayNanoseconds,
                                                         std::function<void()> handler) = 0;
};

class TessavueCameraDevice : public std::enable_shared_from_this<TessavueCameraDevice> {
 public:
  struct Services {
    TaskQueue& queue;  // the serial queue every call arrives on
    const UptimeClock& clock;
    TimerFactory& timers;
    CameraSourceOutput& source;
    CameraSinkInput& sink;
  };

  static std::shared_ptr<TessavueCameraDevice> create(Services services);

  void startStreaming(bool isSink);
  void stopStreaming(bool isSink);
  void tick();
  void clientDisconnected(std::uint64_t clientID);

  // The sink's owner, set when a client is admitted to the sink.
  const std::optional<SinkClient>& sinkClient() const { return owner; }
  void setSinkClient(SinkClient client) { owner = std::move(client); }

  int sourceUsers() const { return sourceUserCount; }
  bool sinkRunning() const { return sinkIsRunning; }
  bool consuming() const { return consumeOutstanding; }
  bool timerRunning() const { return timer != nullptr; }
  const CameraImage& blackBuffer() const { return *black; }  // opaque black BGRA

 private:
  explicit TessavueCameraDevice(Services services);
  static void receiveSinkBuffer(const std::weak_ptr<TessavueCameraDevice>& device,
                                std::uint64_t generation, std::optional<SinkSample> sample,
                                int error);
  static bool acceptable(const std::optional<SinkSample>& sample);
  void stopSink();
  void dropTimerIfIdle();

  Services services;
  std::unique_ptr<RepeatingTimer> timer;
  int sourceUserCount = 0;
  bool sinkIsRunning = false;
  bool consumeOutstanding = false;
  std::uint64_t sinkGeneration = 1;
  std::optional<SinkSample> latest;
  std::uint64_t latestAt = 0;
  std::shared_ptr<const OwnedCameraImage> black;
  std::optional<SinkClient> owner;
};

}  // namespace tessavue::camera
