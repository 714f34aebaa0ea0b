#pragma once

// The meeting coordinator's device and sound ports bound to the real virtual devices and the
// desktop-sound capture.

#include <memory>

#include "app/meeting/meeting_coordinator_ports.hpp"
#include "app/meeting/meeting_system_audio_capture.hpp"
#include "app/meeting/virtual_meeting_devices.hpp"

namespace tessavue {

class VirtualMeetingDevicesPort final : public MeetingDevicesPort {
 public:
  // `platform` holds what the devices are built on; it is dropped after them.
  explicit VirtualMeetingDevicesPort(std::shared_ptr<VirtualMeetingDevices> devices,
                                     std::shared_ptr<void> platform = {})
      : platform(std::move(platform)), devices(std::move(devices)) {}

  void refresh() override { devices->refresh(); }
  bool cameraAvailable() const override { return devices->cameraAvailable(); }
  bool microphoneAvailable() const override { return devices->microphoneAvailable(); }
  std::string status() const override { return devices->status(); }
  void startCamera() override { devices->startCamera(); }
  void startMicrophone() override { devices->startMicrophone(); }
  void stopCamera() override { devices->stopCamera(); }
  void stopMicrophone() override { devices->stopMicrophone(); }
  void stopAll() override { devices->stopAll(); }
  bool sendCamera(const MeetingCameraFrame& frame, std::uint64_t timestamp) override {
    return frame && devices->sendCamera(*frame, timestamp);
  }
  bool writeMicrophone(std::span<const std::uint8_t> packet, std::uint64_t timestamp) override {
    return devices->writeMicrophone(packet, timestamp);
  }
  void activateCameraExtension() override { devices->activateCameraExtension(); }

 private:
  std::shared_ptr<void> platform;
  std::shared_ptr<VirtualMeetingDevices> devices;
};

// The capture starts and stops synchronously on the main queue (it waits a bounded time for the
// sound server), so each completion runs before the call returns.
class SystemAudioSoundPort final : public MeetingSoundPort {
 public:
  explicit SystemAudioSoundPort(std::shared_ptr<MeetingSystemAudioCapture> capture);
  ~SystemAudioSoundPort() override;

  bool isRunning() const override { return capture->isRunning(); }
  void start(StartCompletion completion) override;
  void stop(std::function<void()> completion) override;

 private:
  std::shared_ptr<MeetingSystemAudioCapture> capture;
};

}  // namespace tessavue
