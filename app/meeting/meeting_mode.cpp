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
  explicit MeetingPlatform(const MeetingModeOptions& options)
      : launcher({options.cameraComponent, std::nullopt, std::nullopt, [](int timeoutMilliseconds) {
                    return platform::cameraComponentAnswers({}, timeoutMilliseconds);
                  }}) {}

  // The main thread never waits on the component.
  std::unique_ptr<platform::VirtualCameraSystem> camera =
      platform::makeSocketVirtualCamera({}, platform::SocketCameraCalls::neverWait);
  PulseMicrophoneOutput microphone{
      {std::nullopt, PulseMicrophoneOutput::defaultInstalledComponentFiles()}};
  // An activation counts once the component answers on its socket.
  SystemdCameraComponentLauncher launcher;
  std::unique_ptr<ImageScaler> scaler = makeImageScaler();
};

}  // namespace

std::unique_ptr<VelaMeetingCoordinator> makeMeetingCoordinator(MainQueue& mainQueue) {
  return makeMeetingCoordinator(mainQueue, {});
}

std::unique_ptr<VelaMeetingCoordinator> makeMeetingCoordinator(MainQueue& mainQueue,
                                                               MeetingModeOptions options) {
  auto platformServices = std::make_shared<MeetingPlatform>(options);
  auto devices = VirtualMeetingDevices::create(
      {*platformServices->camera, platformServices->microphone, platformServices->launcher,
       *platformServices->scaler, mainQueue, SystemClock::shared()});
  const std::weak_ptr<VirtualMeetingDevices> weakDevices = devices;
  auto coordinator = std::make_unique<VelaMeetingCoordinator>(VelaMeetingCoordinator::Dependencies{
      mainQueue,
      std::make_unique<VirtualMeetingDevicesPort>(devices, platformServices),
      std::make_unique<SystemAudioSoundPort>(MeetingSystemAudioCapture::create(mainQueue)),
      makeMeetingMediaSessions(),
      {}});
  // What the devices learn on their own (an activation's outcome, a component that appeared)
  // reaches the page. On a later turn of the main queue: the change may come from inside one of
  // the coordinator's own calls. The coordinator owns the devices, so while they live it does.
  devices->onChange = [weakDevices, &mainQueue, owner = coordinator.get()] {
    mainQueue.post([weakDevices, owner] {
      if (weakDevices.lock()) owner->devicesChanged();
    });
  };
  return coordinator;
}

}  // namespace tessavue
