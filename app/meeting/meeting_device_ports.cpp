#include "app/meeting/meeting_device_ports.hpp"

#include <exception>

namespace tessavue {

SystemAudioSoundPort::SystemAudioSoundPort(std::shared_ptr<MeetingSystemAudioCapture> capture)
    : capture(std::move(capture)) {
  this->capture->onFailure = [this](const std::string& text) {
    if (onFailure) onFailure(text);
  };
}

SystemAudioSoundPort::~SystemAudioSoundPort() {
  capture->onFailure = nullptr;
  capture->stop();
}

void SystemAudioSoundPort::start(StartCompletion completion) {
  // The capture copies its packet handler when it starts, so the current one goes along.
  capture->onPCM = onPCM;
  try {
    capture->start();
  } catch (const std::exception& error) {
    return completion(std::string(error.what()));
  }
  completion(std::nullopt);
}

void SystemAudioSoundPort::stop(std::function<void()> completion) {
  capture->stop();
  completion();
}

}  // namespace tessavue
