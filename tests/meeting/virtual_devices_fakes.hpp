#pragma once

// Stand-ins for the virtual camera, the microphone output and the camera component launcher that
// record what the devices asked of them and fail on request.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera_component_launcher.hpp"
#include "platform/microphone_output.hpp"
#include "platform/virtual_camera.hpp"

namespace tessavue::testing {

struct FakeCameraState {
  platform::VirtualCameraDevice device{7, 8};
  int openStatus = 0;
  bool openGivesQueue = true;
  int startStatus = 0;
  int answeredStartStatus = 0;  // what the component answers to the start later
  int poolStatus = 0;
  bool poolGiven = true;
  std::size_t capacity = 8;
  std::size_t count = 0;  // buffers waiting, as the component would leave them
  // Live FakeSinkBuffer objects, counted by their constructor and destructor.
  std::size_t buffersOut = 0;
  std::size_t heldByComponent = 0;  // buffers the component still shows
  bool refuseEnqueue = false;
  int opened = 0;
  int started = 0;
  int stopped = 0;
  int queuesAlive = 0;
  struct Enqueued {
    std::vector<std::uint8_t> pixels;
    std::uint64_t presentationTimeNs;
    std::int64_t durationValue;
    std::int32_t durationTimescale;
  };
  std::vector<Enqueued> enqueued;
};

class FakeSinkBuffer final : public platform::CameraSinkBuffer {
 public:
  // Four bytes per pixel without row padding, so 4 x 2 pixels take 32 bytes; the cast comes first
  // so the product is computed in size_t. The 0x5A fill keeps a pixel that nobody wrote from
  // passing as zero.
  FakeSinkBuffer(FakeCameraState& state, int width, int height)
      : state(state),
        w(width),
        h(height),
        bytes(static_cast<std::size_t>(width) * height * 4, 0x5A) {
    ++state.buffersOut;
  }
  ~FakeSinkBuffer() override { --state.buffersOut; }
  int width() const override { return w; }
  int height() const override { return h; }
  std::span<std::uint8_t> pixels() override { return bytes; }
  // Gives out the vector itself so that enqueue can move the pixels away instead of copying them.
  std::vector<std::uint8_t>& storage() { return bytes; }

 private:
  FakeCameraState& state;
  int w, h;
  std::vector<std::uint8_t> bytes;
};

class FakeBufferPool final : public platform::CameraBufferPool {
 public:
  FakeBufferPool(FakeCameraState& state, int width, int height)
      : state(state), width(width), height(height) {}
  // Buffers out and buffers held by the component count together: with threshold 3, two out and
  // one held reach 3 and the result is null. The threshold is recorded even then.
  std::unique_ptr<platform::CameraSinkBuffer> take(std::size_t threshold) override {
    lastThreshold = threshold;
    if (state.buffersOut + state.heldByComponent >= threshold) return nullptr;
    return std::make_unique<FakeSinkBuffer>(state, width, height);
  }
  std::size_t lastThreshold = 0;

 private:
  FakeCameraState& state;
  int width, height;
};

class FakeSinkQueue final : public platform::CameraSinkQueue {
 public:
  explicit FakeSinkQueue(FakeCameraState& state) : state(state) { ++state.queuesAlive; }
  ~FakeSinkQueue() override { --state.queuesAlive; }
  int startStream() override {
    ++state.started;
    return state.startStatus;
  }
  void stopStream() override {
    ++state.stopped;
    state.count = 0;
  }
  int streamStatus() override { return state.answeredStartStatus; }
  int createPool(int width, int height,
                 std::unique_ptr<platform::CameraBufferPool>& pool) override {
    if (state.poolStatus != 0) return state.poolStatus;
    if (state.poolGiven) pool = std::make_unique<FakeBufferPool>(state, width, height);
    return 0;
  }
  std::size_t capacity() const override { return state.capacity; }
  std::size_t count() const override { return state.count; }
  bool enqueue(std::unique_ptr<platform::CameraSinkBuffer> buffer, std::uint64_t presentationTimeNs,
               std::int64_t durationValue, std::int32_t durationTimescale) override {
    if (state.refuseEnqueue) return false;
    auto& filled = static_cast<FakeSinkBuffer&>(*buffer);
    state.enqueued.push_back(
        {std::move(filled.storage()), presentationTimeNs, durationValue, durationTimescale});
    ++state.count;
    return true;
  }

 private:
  FakeCameraState& state;
};

class FakeCameraSystem final : public platform::VirtualCameraSystem {
 public:
  FakeCameraState state;
  std::vector<std::string> lookedUp;
  platform::VirtualCameraDevice find(std::string_view uniqueID) override {
    lookedUp.emplace_back(uniqueID);
    return uniqueID == "com.tessavue.camera.device" ? state.device
                                                    : platform::VirtualCameraDevice{};
  }
  int openSinkQueue(platform::VirtualCameraDevice device,
                    std::unique_ptr<platform::CameraSinkQueue>& queue) override {
    ++state.opened;
    if (state.openStatus != 0) return state.openStatus;
    if (state.openGivesQueue) queue = std::make_unique<FakeSinkQueue>(state);
    return 0;
  }
};

struct FakeMicrophoneState {
  // 0 stands for a device that is not found, so a test needs a nonzero value before a unit can be
  // selected for it.
  std::uint32_t device = 0;
  bool component = true;
  int createStatus = 0;
  bool createGivesUnit = true;
  // Step name of the unit ("enableOutput", "start", ...) -> status it returns.
  std::map<std::string, int> failing;
  // One list for creation, unit steps, stop and disposal, so a test can check the order across the
  // output and its unit.
  std::vector<std::string> calls;
  std::uint32_t selected = 0;
  std::optional<platform::MicrophoneStreamFormat> format;
  platform::MicrophoneRenderCallback render;
  int unitsAlive = 0;
};

class FakeMicrophoneUnit final : public platform::MicrophoneUnit {
 public:
  explicit FakeMicrophoneUnit(FakeMicrophoneState& state) : state(state) { ++state.unitsAlive; }
  // Logging from the destructor shows when the unit was released relative to stop and
  // uninitialize.
  ~FakeMicrophoneUnit() override {
    state.calls.push_back("dispose");
    --state.unitsAlive;
  }
  int enableOutput() override { return step("enableOutput"); }
  int disableInput() override { return step("disableInput"); }
  int selectDevice(std::uint32_t device) override {
    state.selected = device;
    return step("selectDevice");
  }
  int setFormat(const platform::MicrophoneStreamFormat& format) override {
    state.format = format;
    return step("setFormat");
  }
  int setRenderCallback(platform::MicrophoneRenderCallback callback) override {
    // Stored before the status is looked up, as are the device and the format, so a step told to
    // fail still leaves its argument behind.
    state.render = std::move(callback);
    return step("setRenderCallback");
  }
  int initialize() override { return step("initialize"); }
  int start() override { return step("start"); }
  void stop() override { state.calls.push_back("stop"); }
  void uninitialize() override { state.calls.push_back("uninitialize"); }

 private:
  // Logs first, then looks up the status: with failing = {"start", -3}, start is listed and
  // returns -3, while the other steps return 0.
  int step(const std::string& name) {
    state.calls.push_back(name);
    const auto found = state.failing.find(name);
    return found == state.failing.end() ? 0 : found->second;
  }
  FakeMicrophoneState& state;
};

class FakeMicrophoneOutput final : public platform::MicrophoneOutput {
 public:
  FakeMicrophoneState state;
  std::uint32_t findDevice(std::string_view uniqueID) override {
    return uniqueID == "com.tessavue.microphone.device" ? state.device : 0;
  }
  bool hasOutputComponent() override { return state.component; }
  int createUnit(std::unique_ptr<platform::MicrophoneUnit>& unit) override {
    state.calls.push_back("create");
    if (state.createStatus != 0) return state.createStatus;
    if (state.createGivesUnit) unit = std::make_unique<FakeMicrophoneUnit>(state);
    return 0;
  }
};

// 16-bit signed little-endian samples, as the phone sends its microphone.
inline std::vector<std::uint8_t> pcmPacket(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes;
  for (const std::int16_t sample : samples) {
    // Going through the unsigned type keeps the bit pattern: -200 becomes 0xFF38 and is sent as
    // 0x38, 0xFF.
    const auto value = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return bytes;
}

class FakeLauncher final : public platform::CameraComponentLauncher {
 public:
  std::optional<std::filesystem::path> component =
      std::filesystem::path("/opt/tessavue/tessavue-camera");
  std::vector<std::filesystem::path> launched;
  Completion pending;
  std::optional<std::filesystem::path> installedComponent() override { return component; }
  // Nothing completes until the test calls pending, so it decides when and how the launch ends. A
  // second launch replaces pending, while launched keeps both paths.
  void launch(const std::filesystem::path& path, Completion done) override {
    launched.push_back(path);
    pending = std::move(done);
  }
};

}  // namespace tessavue::testing
