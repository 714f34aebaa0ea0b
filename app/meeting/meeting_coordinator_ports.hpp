#pragma once

// What the meeting coordinator drives, seen through small ports so that it can be tested with
// fakes and bound to the real media host, virtual devices and desktop-sound capture by adapters.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/meeting/meeting_media_state.hpp"
#include "common/bytes.hpp"
#include "platform/bgra_image.hpp"
#include "platform/crypto.hpp"

namespace tessavue {

using MeetingCameraFrame = std::shared_ptr<const BGRAImage>;

// One meeting session's media listener and phone connection. Callbacks arrive on the media
// host's own queue; `submitAudio` may be called from any thread.
class MeetingMediaSession {
 public:
  struct Callbacks {
    std::function<void(std::uint16_t port)> onListening;
    std::function<void(MeetingMediaState requested)> onRequestedState;
    std::function<void(MeetingCameraFrame frame, std::uint64_t timestamp)> onCamera;
    std::function<void(Bytes packet, std::uint64_t timestamp)> onMicrophone;
    std::function<void(std::string reason)> onClosed;
  };

  virtual ~MeetingMediaSession() = default;
  // Set before start.
  virtual void setCallbacks(Callbacks callbacks) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void updateStatus(MeetingMediaState granted, const std::string& message) = 0;
  virtual void submitAudio(Bytes packet, std::uint64_t timestamp) = 0;
};

// Makes the media session for one meeting, keyed with its 32-byte secret.
using MeetingMediaSessionFactory =
    std::function<std::unique_ptr<MeetingMediaSession>(const crypto::SecretBytes& secret)>;

// The virtual camera feed and microphone output. Main thread only. The start calls throw an
// exception whose what() is a sentence for the user.
class MeetingDevicesPort {
 public:
  virtual ~MeetingDevicesPort() = default;
  virtual void refresh() = 0;
  virtual bool cameraAvailable() const = 0;
  virtual bool microphoneAvailable() const = 0;
  virtual std::string status() const = 0;
  virtual void startCamera() = 0;
  virtual void startMicrophone() = 0;
  virtual void stopCamera() = 0;
  virtual void stopMicrophone() = 0;
  virtual void stopAll() = 0;
  // False when the device had to be given up; the reason is then in status().
  virtual bool sendCamera(const MeetingCameraFrame& frame, std::uint64_t timestamp) = 0;
  virtual bool writeMicrophone(std::span<const std::uint8_t> packet, std::uint64_t timestamp) = 0;
  virtual void activateCameraExtension() = 0;
};

// The desktop's sound, captured for the phone. Main thread only, except `onPCM`, which is called
// on the capture's own queue. Completions run on the main thread.
class MeetingSoundPort {
 public:
  using StartCompletion = std::function<void(std::optional<std::string> error)>;

  virtual ~MeetingSoundPort() = default;
  virtual bool isRunning() const = 0;
  virtual void start(StartCompletion completion) = 0;
  virtual void stop(std::function<void()> completion) = 0;

  std::function<void(Bytes packet, std::uint64_t timestamp)> onPCM;
  // A running capture stopped by itself; main thread.
  std::function<void(std::string text)> onFailure;
};

}  // namespace tessavue
