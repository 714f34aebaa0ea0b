#pragma once

// Fakes of the meeting coordinator's ports, recording what the coordinator asked of them: media
// sessions the test drives by their callbacks, devices whose availability and failures the test
// sets, and a sound capture whose starts and stops complete only when the test says so.

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/meeting/vela_meeting_coordinator.hpp"

namespace tessavue::testing {

// What one fake media session saw, kept by the test after the coordinator drops the session.
struct MediaRecord {
  crypto::SecretBytes secret;
  MeetingMediaSession::Callbacks callbacks;
  bool started = false;
  bool stopped = false;
  std::vector<std::pair<MeetingMediaState, std::string>> statuses;
  int submittedAudio = 0;
};

struct FakeMedia final : MeetingMediaSession {
  explicit FakeMedia(std::shared_ptr<MediaRecord> record) : record(std::move(record)) {}
  void setCallbacks(Callbacks callbacks) override { record->callbacks = std::move(callbacks); }
  void start() override { record->started = true; }
  void stop() override { record->stopped = true; }
  void updateStatus(MeetingMediaState granted, const std::string& message) override {
    record->statuses.emplace_back(granted, message);
  }
  void submitAudio(Bytes, std::uint64_t) override { ++record->submittedAudio; }
  std::shared_ptr<MediaRecord> record;
};

struct DeviceRecord {
  bool cameraAvailable = true;
  bool microphoneAvailable = true;
  std::string status = "Ready: choose Quenby Arc Camera and Quenby Arc Microphone in Zoom.";
  std::string cameraStartFailure;
  std::string microphoneStartFailure;
  bool sendCameraResult = true;
  int writesBeforeFailure = -1;  // -1: never fails
  std::vector<std::string> calls;
  std::vector<std::uint8_t> writtenPackets;  // first byte of each packet written
  int sentFrames = 0;
};

struct FakeDevices final : MeetingDevicesPort {
  explicit FakeDevices(std::shared_ptr<DeviceRecord> record) : record(std::move(record)) {}
  void refresh() override { record->calls.push_back("refresh"); }
  bool cameraAvailable() const override { return record->cameraAvailable; }
  bool microphoneAvailable() const override { return record->microphoneAvailable; }
  std::string status() const override { return record->status; }
  void startCamera() override {
    record->calls.push_back("startCamera");
    if (!record->cameraStartFailure.empty()) throw std::runtime_error(record->cameraStartFailure);
  }
  void startMicrophone() override {
    record->calls.push_back("startMicrophone");
    if (!record->microphoneStartFailure.empty()) {
      throw std::runtime_error(record->microphoneStartFailure);
    }
  }
  void stopCamera() override { record->calls.push_back("stopCamera"); }
  void stopMicrophone() override { record->calls.push_back("stopMicrophone"); }
  void stopAll() override { record->calls.push_back("stopAll"); }
  bool sendCamera(const MeetingCameraFrame&, std::uint64_t) override {
    ++record->sentFrames;
    return record->sendCameraResult;
  }
  bool writeMicrophone(std::span<const std::uint8_t> packet, std::uint64_t) override {
    if (record->writesBeforeFailure == 0) return false;
    if (record->writesBeforeFailure > 0) --record->writesBeforeFailure;
    record->writtenPackets.push_back(packet.empty() ? 0 : packet[0]);
    return true;
  }
  void activateCameraExtension() override { record->calls.push_back("activate"); }
  std::shared_ptr<DeviceRecord> record;
};

// Starts and stops complete only when the test says so, so that operations can overlap.
struct SoundRecord {
  bool running = false;
  std::vector<std::string> log;
  std::deque<std::function<void()>> pending;
  std::string startFailure;
  int inFlight = 0;
  int mostInFlight = 0;
};

struct FakeSound final : MeetingSoundPort {
  explicit FakeSound(std::shared_ptr<SoundRecord> record) : record(std::move(record)) {}
  bool isRunning() const override { return record->running; }
  void start(StartCompletion completion) override {
    record->log.push_back("start");
    track();
    // Weakly: a completion left pending must not keep its own record alive.
    record->pending.push_back([weak = std::weak_ptr(record), completion = std::move(completion)] {
      const auto record = weak.lock();
      if (!record) return;
      --record->inFlight;
      if (!record->startFailure.empty()) return completion(record->startFailure);
      record->running = true;
      completion(std::nullopt);
    });
  }
  void stop(std::function<void()> completion) override {
    record->log.push_back("stop");
    track();
    record->pending.push_back([weak = std::weak_ptr(record), completion = std::move(completion)] {
      const auto record = weak.lock();
      if (!record) return;
      --record->inFlight;
      record->running = false;
      completion();
    });
  }
  void track() {
    ++record->inFlight;
    record->mostInFlight = std::max(record->mostInFlight, record->inFlight);
  }
  std::shared_ptr<SoundRecord> record;
};

// A coordinator on these fakes and `queue`, with a counting random source.
struct MeetingCoordinatorRig {
  std::unique_ptr<VelaMeetingCoordinator> make(MainQueue& queue) {
    VelaMeetingCoordinator::Dependencies dependencies{
        queue, std::make_unique<FakeDevices>(devices), std::make_unique<FakeSound>(sound),
        [this](const crypto::SecretBytes& secret) {
          auto record = std::make_shared<MediaRecord>();
          record->secret = secret;
          sessions.push_back(record);
          return std::make_unique<FakeMedia>(record);
        },
        [this](std::span<std::uint8_t> out) {
          if (!randomWorks) return false;
          for (auto& byte : out) byte = nextRandom++;
          return true;
        }};
    return std::make_unique<VelaMeetingCoordinator>(std::move(dependencies));
  }

  // Completes the oldest pending sound start or stop; false when none is pending.
  bool completeSound() {
    if (sound->pending.empty()) return false;
    auto next = std::move(sound->pending.front());
    sound->pending.pop_front();
    next();
    return true;
  }

  std::shared_ptr<DeviceRecord> devices = std::make_shared<DeviceRecord>();
  std::shared_ptr<SoundRecord> sound = std::make_shared<SoundRecord>();
  std::vector<std::shared_ptr<MediaRecord>> sessions;
  bool randomWorks = true;
  std::uint8_t nextRandom = 1;
};

}  // namespace tessavue::testing
