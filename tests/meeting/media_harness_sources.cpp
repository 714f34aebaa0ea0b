#include "tests/meeting/media_harness_sources.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "app/meeting/meeting_camera_decoder.hpp"
#include "app/meeting/meeting_system_audio_capture.hpp"
#include "common/serial_queue.hpp"

namespace tessavue::testing {
namespace {

// The desktop's sound through MeetingSystemAudioCapture, whose state lives on a main queue. The
// harness's main thread is taken by standard input, so the capture gets a queue of its own that
// plays that part: every start, stop and failure report runs there, one at a time.
class SystemSoundSource final : public HarnessSoundSource {
 public:
  SystemSoundSource() {
    mainQueue.sync([this] {
      capture = MeetingSystemAudioCapture::create(mainQueue);
      capture->onFailure = [](const std::string& text) {
        std::fprintf(stderr, "media-harness: %s\n", text.c_str());
      };
    });
  }
  // Returns once the capture is stopped and released: its sound no longer reaches the host.
  ~SystemSoundSource() override {
    mainQueue.sync([this] {
      capture->stop();
      capture.reset();
    });
  }

  // Waiting for the sound server happens on the main queue, never on the caller's thread.
  void start(Deliver deliver) override {
    mainQueue.post([this, deliver = std::move(deliver)] {
      capture->onPCM = deliver;
      try {
        capture->start();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "media-harness: desktop sound did not start: %s\n", error.what());
      }
    });
  }
  void stop() override {
    mainQueue.post([this] { capture->stop(); });
  }

 private:
  SerialQueue mainQueue{"app.tessavue.harness.main"};
  std::shared_ptr<MeetingSystemAudioCapture> capture;  // touched only on mainQueue
};

}  // namespace

std::unique_ptr<HarnessSoundSource> makeSystemSoundSource() {
  return std::make_unique<SystemSoundSource>();
}

std::unique_ptr<MeetingCameraDecoding> makeHarnessCameraDecoder() {
  return makeOwnedMeetingCameraDecoder();
}

}  // namespace tessavue::testing
