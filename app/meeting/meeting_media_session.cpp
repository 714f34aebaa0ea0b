#include "app/meeting/meeting_media_session.hpp"

#include "app/meeting/meeting_camera_decoder.hpp"

namespace tessavue {

namespace {

// The media host owns its decoder outright, while the decoder keeps itself alive for the work it
// has queued; this hands the host a plain owner that forwards to the shared decoder.
class OwnedCameraDecoder final : public MeetingCameraDecoding {
 public:
  explicit OwnedCameraDecoder(std::shared_ptr<MeetingCameraDecoder> decoder)
      : decoder(std::move(decoder)) {
    // The host sets its handlers on this object before the first submit; the decoder's threads
    // read them only after that.
    this->decoder->onFrame = [this](std::shared_ptr<const BGRAImage> frame,
                                    std::uint64_t timestamp) {
      if (onFrame) onFrame(std::move(frame), timestamp);
    };
    this->decoder->onNeedsKeyframe = [this] {
      if (onNeedsKeyframe) onNeedsKeyframe();
    };
  }
  ~OwnedCameraDecoder() override {
    decoder->reset();
    decoder->flush();
    decoder->onFrame = nullptr;
    decoder->onNeedsKeyframe = nullptr;
  }

  void submit(std::span<const std::uint8_t> payload, std::uint8_t flags,
              std::uint64_t timestamp) override {
    decoder->submit(payload, flags, timestamp);
  }
  void reset() override { decoder->reset(); }
  void requestKeyframe() override { decoder->requestKeyframe(); }

 private:
  std::shared_ptr<MeetingCameraDecoder> decoder;
};

}  // namespace

void MeetingMediaHostSession::setCallbacks(Callbacks callbacks) {
  host->onListening = std::move(callbacks.onListening);
  host->onRequestedState = std::move(callbacks.onRequestedState);
  host->onCamera = std::move(callbacks.onCamera);
  host->onMicrophone = std::move(callbacks.onMicrophone);
  host->onClosed = std::move(callbacks.onClosed);
}

MeetingMediaSessionFactory makeMeetingMediaSessions() {
  return [](const crypto::SecretBytes& secret) -> std::unique_ptr<MeetingMediaSession> {
    auto decoder = std::make_unique<OwnedCameraDecoder>(MeetingCameraDecoder::create());
    return std::make_unique<MeetingMediaHostSession>(
        MeetingMediaHost::create(Bytes(secret.bytes().begin(), secret.bytes().end()),
                                 std::move(decoder)));
  };
}

}  // namespace tessavue
