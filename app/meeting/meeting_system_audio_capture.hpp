#pragma once

// Captures everything the desktop plays, except the feed of our own virtual microphone, and hands
// it on as the phone's 20 ms sound packets. The meeting coordinator owns one for the life of the
// process, starts it when the phone asks for sound and stops it when sound is switched off. Its
// state lives on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/meeting/meeting_audio_output.hpp"
#include "common/serial_queue.hpp"
#include "common/uuid.hpp"
#include "platform/system_audio_capture.hpp"

namespace tessavue {

class MeetingSystemAudioCapture final
    : public std::enable_shared_from_this<MeetingSystemAudioCapture> {
 public:
  using CaptureFactory = std::function<std::unique_ptr<SystemAudioCapture>()>;
  using AccessCheck = std::function<bool()>;

  // Our virtual microphone's feed sink is named with this prefix; playing it back to the phone
  // would echo the phone's own microphone.
  static constexpr const char* microphoneSinkPrefix = "com.tessavue.microphone";

  static std::shared_ptr<MeetingSystemAudioCapture> create(
      TaskQueue& mainQueue, AccessCheck accessGranted = systemAudioRecordingAvailable,
      CaptureFactory factory = [] { return makeSystemAudioCapture(microphoneSinkPrefix); },
      MeetingAudioOutput::ConverterFactory converters = makeAudioConverter);
  ~MeetingSystemAudioCapture();

  // Each packet and its timestamp in microseconds, on the receiver's queue; copied into the
  // receiver when a capture starts.
  MeetingAudioOutput::PCMHandler onPCM;
  // On the main queue, when a running capture stopped by itself.
  std::function<void(const std::string& text)> onFailure;

  bool isRunning() const { return running; }

  // Main queue. Waits a bounded time for the sound server; throws WireError with a sentence for
  // the user, or SystemAudioError with the server's reason.
  void start();
  // Main queue; never throws. Once it returns, onPCM is not called for this capture again.
  void stop();

 private:
  MeetingSystemAudioCapture(TaskQueue& mainQueue, AccessCheck accessGranted, CaptureFactory factory,
                            MeetingAudioOutput::ConverterFactory converters);
  void handleReceiverFailure(const Uuid& startGeneration, const std::string& text);
  void tearDown();
  static void release(std::shared_ptr<MeetingAudioOutput> output);

  TaskQueue& mainQueue;
  AccessCheck accessGranted;
  CaptureFactory factory;
  MeetingAudioOutput::ConverterFactory converters;

  bool running = false;
  std::unique_ptr<SystemAudioCapture> stream;
  std::shared_ptr<MeetingAudioOutput> receiver;
  Uuid generation = Uuid::random();
  bool starting = false;
};

}  // namespace tessavue
