#pragma once

// The application's side of the two virtual meeting devices: the virtual camera that the camera
// component publishes and the virtual microphone that the installed microphone component
// publishes. It finds both by their unique identifiers, says which are available and what the user
// should do next, starts the camera component, feeds the phone's decoded camera frames into the
// camera's sink and plays the phone's microphone packets into the microphone.
//
// Everything runs on the main thread; only `MeetingMicrophoneRing` is shared with the sound
// server's playback thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/meeting/meeting_microphone_ring.hpp"
#include "common/clock.hpp"
#include "common/main_queue.hpp"
#include "platform/bgra_image.hpp"
#include "platform/camera_component_launcher.hpp"
#include "platform/image_scaler.hpp"
#include "platform/microphone_output.hpp"
#include "platform/virtual_camera.hpp"

namespace tessavue {

class VirtualMeetingDevices final : public std::enable_shared_from_this<VirtualMeetingDevices> {
 public:
  // A device could not be used; the description is the sentence shown to the user.
  class BridgeError final : public std::runtime_error {
   public:
    static BridgeError unavailable(std::string sentence) {
      return BridgeError(std::move(sentence));
    }
    // A failed platform call of `step` that returned `status`.
    static BridgeError failed(std::string_view step, std::int32_t status);

   private:
    explicit BridgeError(std::string sentence) : std::runtime_error(std::move(sentence)) {}
  };

  // The platform services; each must outlive the devices.
  struct Services {
    platform::VirtualCameraSystem& camera;
    platform::MicrophoneOutput& microphone;
    platform::CameraComponentLauncher& launcher;
    ImageScaler& scaler;
    MainQueue& mainQueue;
    const Clock& clock;  // monotonic; paces the feed and stamps its buffers
  };

  static constexpr std::string_view cameraExtensionIdentifier = "com.tessavue.mac.camera";
  static constexpr std::string_view cameraDeviceUniqueIdentifier = "com.tessavue.camera.device";
  static constexpr std::string_view microphoneDeviceUniqueIdentifier =
      "com.tessavue.microphone.device";

  static constexpr int cameraWidth = 1280;
  static constexpr int cameraHeight = 720;
  // A little faster than the component's 1/15-second consumption, so the camera shows the newest
  // frame without building a backlog.
  static constexpr std::uint64_t cameraPacingNs = 60'000'000;
  // At most about two frames of delay in the sink.
  static constexpr std::size_t cameraQueueLimit = 2;
  // When the component and the queue already hold this many buffers, frames are skipped rather
  // than allocated.
  static constexpr std::size_t cameraPoolThreshold = 5;
  // Twice the phone's largest packet (960 samples of 16 bits).
  static constexpr std::size_t maximumMicrophonePacket = 3840;

  // Creates the devices and looks both up once.
  static std::shared_ptr<VirtualMeetingDevices> create(Services services);
  ~VirtualMeetingDevices();
  VirtualMeetingDevices(const VirtualMeetingDevices&) = delete;
  VirtualMeetingDevices& operator=(const VirtualMeetingDevices&) = delete;

  // Published state; `onChange` runs on the main thread after any of the three changed.
  bool cameraAvailable() const { return cameraIsAvailable; }
  bool microphoneAvailable() const { return microphoneIsAvailable; }
  const std::string& status() const { return statusText; }
  std::function<void()> onChange;

  void refresh();
  void activateCameraExtension();
  void startCamera();  // throws BridgeError
  // False when the feed failed and was stopped (the reason is in `status`) or the frame is empty.
  // The timestamp is accepted but not used: buffers are stamped with the monotonic clock.
  bool sendCamera(const BGRAImage& frame, std::uint64_t timestamp);
  void stopCamera();
  void stopAll();

  void startMicrophone();  // throws BridgeError
  // False when the output could not be started (the reason is in `status`) or the packet is
  // empty, longer than `maximumMicrophonePacket` or of odd length. The timestamp is not used.
  bool writeMicrophone(std::span<const std::uint8_t> packet, std::uint64_t timestamp);
  void stopMicrophone();

  // For tests and diagnostics.
  bool cameraFeedStarted() const { return cameraStarted; }
  bool microphoneRunning() const { return microphoneUnit != nullptr; }
  bool activationInProgress() const { return extensionRequest; }
  const MeetingMicrophoneRing& ring() const { return *microphoneRing; }

 private:
  explicit VirtualMeetingDevices(Services services);

  void publish(bool camera, bool microphone, std::string text);
  void setStatus(std::string text);
  static std::string componentStatus(bool camera, bool microphone);
  void activationFinished(std::optional<std::string> failure);
  std::uint64_t nowNs() const;
  void dropMicrophoneUnit();
  // Black bars and the frame scaled to fit, centred, straight into `buffer`; false when the
  // frame cannot be scaled.
  bool fit(const BGRAImage& frame, platform::CameraSinkBuffer& buffer);

  Services services;

  bool cameraIsAvailable = false;
  bool microphoneIsAvailable = false;
  std::string statusText = "Meeting components have not been installed.";

  platform::VirtualCameraDevice cameraDevice;
  std::unique_ptr<platform::CameraSinkQueue> cameraQueue;
  bool cameraStarted = false;
  std::uint32_t microphoneDevice = 0;
  // Shared with the render callback, which must never reach this object.
  std::shared_ptr<MeetingMicrophoneRing> microphoneRing = std::make_shared<MeetingMicrophoneRing>();
  std::unique_ptr<platform::MicrophoneUnit> microphoneUnit;
  std::unique_ptr<platform::CameraBufferPool> pixelPool;
  // The sink's buffer format is fixed by the pool (1280 x 720 BGRA); this marks it as set up for
  // the running feed.
  bool videoDescription = false;
  bool extensionRequest = false;
  // Why the last activation failed, shown instead of the component text until it succeeds.
  std::optional<std::string> activationFailure;
  std::uint64_t lastCameraSentAt = 0;
};

}  // namespace tessavue
