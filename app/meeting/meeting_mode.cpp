/*
 * Wires the coordinator to the real camera, microphone, sound capture and media sessions. The
 * platform objects are created first, the virtual devices are built on references to them, and the
 * finished ports move into the coordinator.
 */
#include "app/meeting/meeting_mode.hpp"

#include "app/meeting/meeting_device_ports.hpp"
#include "app/meeting/meeting_media_session.hpp"
#include "platform/image_scaler.hpp"
#include "platform/linux/pulse_microphone_output.hpp"
#include "platform/linux/socket_virtual_camera.hpp"
#include "platform/linux/systemd_camera_component_launcher.hpp"

namespace tessavue {

namespace {

// What the virtual devices are built on; kept by their port, so it outlives them.
struct MeetingPlatform {
  std::unique_ptr<platform::VirtualCameraSystem> camera = platform::makeSocketVirtualCamera();
  PulseMicrophoneOutput microphone{
      {std::nullopt, PulseMicrophoneOutput::defaultInstalledComponentFiles()}};
  SystemdCameraComponentLauncher launcher{{}};
  std::unique_ptr<ImageScaler> scaler = makeImageScaler();
};

}  // namespace

std::unique_ptr<VelaMeetingCoordinator> makeMeetingCoordinator(MainQueue& mainQueue) {
  // Shared rather than local, because the devices below receive references into this object and go
  // on using them after this function returns.
  auto platformServices = std::make_shared<MeetingPlatform>();
  auto devices = VirtualMeetingDevices::create({*platformServices->camera,
                                                platformServices->microphone,
                                                platformServices->launcher,
                                                *platformServices->scaler, mainQueue,
                                                SystemClock::shared()});
  // The port takes a share of platformServices along with the devices, which keeps those
  // references valid. The last dependency is left empty, and the coordinator's constructor then
  // falls back to crypto::secureRandom.
  return std::make_unique<VelaMeetingCoordinator>(VelaMeetingCoordinator::Dependencies{
      mainQueue,
      std::make_unique<VirtualMeetingDevicesPort>(std::move(devices), platformServices),
      std::make_unique<SystemAudioSoundPort>(MeetingSystemAudioCapture::create(mainQueue)),
      makeMeetingMediaSessions(), {}});
}

}  // namespace tessavue
