#include "tests/meeting/media_harness_sources.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "app/meeting/meeting_camera_decoder.hpp"
#include "app/meeting/meeting_system_audio_capture.hpp"
#include "common/serial_queue.hpp"

namespace tessavue::testing {
namespace {

// The media host owns its decoder outright, while the decoder's own work holds it through shared
// pointers. This owner forwards to it, and before letting go waits until the decoder's queue has
// run what was posted, so the decoder's last reference is never dropped on its own thread.
class OwnedCameraDecoder final : public MeetingCameraDecoding {
 public:
  OwnedCameraDecoder() : decoder(MeetingCameraDecoder::create()) {
    // The host sets its handlers on this object before its first submit, and every call from the
    // decoder follows a submit, so reading them from the decoder's thread is ordered.
    decoder->onFrame = [this](std::shared_ptr<const BGRAImage> frame, std::uint64_t timestamp) {
      if (onFrame) onFrame(std::move(frame), timestamp);
    };
    decoder->onNeedsKeyframe = [this] {
      if (onNeedsKeyframe) onNeedsKeyframe();
    };
  }
  ~OwnedCameraDecoder() override { decoder->flush(); }

  void submit(std::span<const std::uint8_t> payload, std::uint8_t flags,
              std::uint64_t timestamp) override {
    decoder->submit(payload, flags, timestamp);
  }
  void reset() override { decoder->reset(); }
  void requestKeyframe() override { decoder->requestKeyframe(); }

 private:
  std::shared_ptr<MeetingCameraDecoder> decoder;
};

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
  return std::make_unique<OwnedCameraDecoder>();
}

}  // namespace tessavue::testing
