#pragma once

// The main-thread model of meeting mode. It opens one media session per phone that asks for
// media, turns each requested state into started or stopped devices (one operation at a time,
// in order), publishes what runs and why, reports the actual state back to the phone, and hands
// camera frames and microphone packets from the media queue to the main thread through a
// mailbox that keeps only the newest frame and the newest five packets.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/host/meeting_coordinator.hpp"
#include "app/meeting/meeting_coordinator_ports.hpp"
#include "common/main_queue.hpp"
#include "common/uuid.hpp"

namespace tessavue {

inline constexpr const char* meetingIdleMessage =
    "Open Meeting mode on your Vela to choose sound, microphone and camera.";
inline constexpr const char* meetingInsecureMessage =
    "Meeting mode could not start securely. Reconnect to try again.";
inline constexpr const char* meetingActiveMessage =
    "Meeting mode is active. Choose Quenby Arc Camera and Quenby Arc Microphone in your meeting "
    "app.";
inline constexpr const char* meetingAllOffMessage = "Sound, microphone and camera are off.";
inline constexpr const char* meetingDisconnectedMessage =
    "Meeting mode disconnected. Reconnect your Vela to try again.";

class VelaMeetingCoordinator final : public MeetingCoordinator {
 public:
  using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

  struct Dependencies {
    MainQueue& mainQueue;
    std::unique_ptr<MeetingDevicesPort> devices;
    std::unique_ptr<MeetingSoundPort> audio;
    MeetingMediaSessionFactory makeMedia;
    RandomSource random;  // the system's secure random generator when empty
  };

  explicit VelaMeetingCoordinator(Dependencies dependencies);
  ~VelaMeetingCoordinator() override;
  VelaMeetingCoordinator(const VelaMeetingCoordinator&) = delete;
  VelaMeetingCoordinator& operator=(const VelaMeetingCoordinator&) = delete;

  // MeetingCoordinator, for the host model.
  void start(OfferHandler offer) override;
  void reset() override;
  void refreshDevices() override;
  // The devices changed on their own (an activation finished, a component appeared): copies
  // their state as refreshDevices does, without looking them up again.
  void devicesChanged();

  // Brings the devices to `state`, after every earlier operation has finished.
  void apply(MeetingMediaState state);
  // The meeting page's camera activation and update buttons.
  void activateCamera();

  // Published state; changes only on the main thread, each change followed by onChange.
  bool soundEnabled() const { return published.soundEnabled; }
  bool microphoneEnabled() const { return published.microphoneEnabled; }
  bool cameraEnabled() const { return published.cameraEnabled; }
  bool cameraAvailable() const { return published.cameraAvailable; }
  bool microphoneAvailable() const { return published.microphoneAvailable; }
  const std::string& message() const { return published.message; }
  const std::string& deviceStatus() const { return published.deviceStatus; }
  std::function<void()> onChange;

  MeetingDevicesPort& devices() { return *devicePort; }
  MeetingSoundPort& audio() { return *soundPort; }

 private:
  struct Published {
    bool soundEnabled = false;
    bool microphoneEnabled = false;
    bool cameraEnabled = false;
    bool cameraAvailable = false;
    bool microphoneAvailable = false;
    std::string message = meetingIdleMessage;
    std::string deviceStatus;
    friend bool operator==(const Published&, const Published&) = default;
  };
  class Mailbox;
  class Operation;

  enum class Device { camera, microphone };

  void publish(const std::function<void(Published&)>& change);
  void queueOperation(std::function<void(std::function<void()> finished)> body);
  void runApply(const Uuid& forGeneration, int forRevision, MeetingMediaState state,
                std::function<void()> finished);
  void finishApply(const Uuid& forGeneration, int forRevision, MeetingMediaState state,
                   bool cameraOK, bool microphoneOK, std::vector<std::string> failures);
  void copyDeviceState(Published& state);
  void offerMedia(const Uuid& forGeneration, std::uint16_t port, const OfferHandler& offer,
                  const crypto::SecretBytes& secret);
  void applyRequestedState(const Uuid& forGeneration, MeetingMediaState state);
  void closeMedia(const Uuid& forGeneration, const std::string& reason);
  void deliver(const Uuid& forGeneration, MeetingCameraFrame frame,
               std::vector<std::pair<Bytes, std::uint64_t>> packets, std::uint64_t frameTimestamp);
  void disableDevice(Device device);
  void handleSoundFailure(const std::string& text);

  MainQueue& mainQueue;
  std::unique_ptr<MeetingDevicesPort> devicePort;
  std::unique_ptr<MeetingSoundPort> soundPort;
  MeetingMediaSessionFactory makeMedia;
  RandomSource random;

  Published published;
  std::shared_ptr<MeetingMediaSession> media;
  Uuid generation = Uuid::random();
  MeetingMediaState desired;
  int revision = 0;
  std::shared_ptr<Operation> operation;
  std::shared_ptr<Mailbox> mailbox;
  // Lets callbacks that outlive the coordinator (main-queue hops, completions) find it gone.
  std::shared_ptr<VelaMeetingCoordinator*> self = std::make_shared<VelaMeetingCoordinator*>(this);
};

}  // namespace tessavue
