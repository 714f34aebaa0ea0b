#pragma once

// Turns the phone's camera stream (H.264 in Annex-B form) into upright BGRA frames for the
// virtual camera. At most two frames are in the pipeline: anything beyond is dropped and the phone
// asked for a key frame, so latency never builds up. After every disturbance decoding waits for an
// IDR picture; a changed parameter set rebuilds the decoder.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "app/meeting/meeting_camera_decoding.hpp"
#include "common/bytes.hpp"
#include "common/clock.hpp"
#include "common/serial_queue.hpp"
#include "common/uuid.hpp"
#include "platform/bgra_image_pool.hpp"
#include "platform/h264_decoder.hpp"

namespace tessavue {

class MeetingCameraDecoder final : public MeetingCameraDecoding,
                                   public std::enable_shared_from_this<MeetingCameraDecoder> {
 public:
  using DecoderFactory = std::function<std::unique_ptr<H264Decoder>(
      std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps)>;

  // The media protocol's largest frame (1,048,576 bytes) less room for its own fields.
  static constexpr std::size_t maximumPayload = 1'048'512;
  // An access unit of a phone camera has a handful of units; more is damage or abuse.
  static constexpr std::size_t maximumUnits = 128;
  // Real parameter sets are a few dozen bytes.
  static constexpr std::size_t maximumParameterSet = 4096;
  // Memory per frame stays bounded: each side at most 1920, at most 1920 × 1080 pixels.
  static constexpr std::int64_t maximumSide = 1920;
  static constexpr std::int64_t maximumPixels = 2'073'600;
  // Frames decoding or waiting to; beyond this they would only add latency.
  static constexpr int maximumAdmitted = 2;
  // However many frames fail, the phone is asked for a key frame at most this often.
  static constexpr double keyframeInterval = 1.0;

  static std::shared_ptr<MeetingCameraDecoder> create(const Clock& clock = SystemClock::shared(),
                                                      DecoderFactory factory = makeH264Decoder);
  ~MeetingCameraDecoder() override;

  void submit(std::span<const std::uint8_t> payload, std::uint8_t flags,
              std::uint64_t timestamp) override;
  void reset() override;
  void requestKeyframe() override;

  // Waits until everything queued for decoding so far has run (orderly shutdown, tests).
  void flush();

  // The NAL units of an Annex-B payload without their start codes; empty when the payload does
  // not begin with a start code or has more than `maximumUnits` of them.
  static std::vector<std::span<const std::uint8_t>> splitAnnexB(
      std::span<const std::uint8_t> payload);
  // The picture turned upright as the flags byte says: bits 2-3 a quarter-turn count clockwise,
  // bit 4 a horizontal mirror after turning. The same picture when neither applies.
  // Turned pictures come from `pool` when one is given.
  static std::shared_ptr<const BGRAImage> orient(std::shared_ptr<const BGRAImage> picture,
                                                 std::uint8_t flags, BGRAImagePool* pool = nullptr);

 private:
  MeetingCameraDecoder(const Clock& clock, DecoderFactory factory);

  void decode(const Bytes& payload, std::uint8_t flags, std::uint64_t timestamp,
              const Uuid& frameGeneration);
  void configure();
  void discardSession();
  void releaseAdmission(const Uuid& frameGeneration);
  void dropFrame(const Uuid& frameGeneration);

  const Clock& clock;
  DecoderFactory factory;

  std::mutex lock;  // guards generation, admitted, needsSync and lastSyncRequest
  Uuid generation = Uuid::random();
  int admitted = 0;
  bool needsSync = true;
  // Uptime of the last key-frame request; empty until the first, which always passes.
  std::optional<double> lastSyncRequest;

  // Touched only on `queue`.
  std::unique_ptr<H264Decoder> session;
  std::optional<H264PictureSize> format;
  Bytes sps;
  Bytes pps;
  Bytes sample;  // the access unit handed to the session, kept for the next one
  // Access units decoded whose picture has not come out yet: reordering holds a few back.
  struct Waiting {
    std::int64_t tag;
    std::uint64_t timestamp;
    std::uint8_t flags;
  };
  static constexpr std::size_t maximumWaitingPictures = 32;
  std::deque<Waiting> waiting;
  std::int64_t nextTag = 0;
  BGRAImagePool turned;  // pictures turned or mirrored

  // Last, so that its thread is joined before anything it works on goes away.
  SerialQueue queue{"app.tessavue.meeting.camera"};
};

// A decoder for an owner that holds it outright, as the media host does, while the decoder's own
// work holds it through shared pointers. The owner's handlers are forwarded, and letting go waits
// for the decoder's queue, so its last reference is never dropped on its own thread.
std::unique_ptr<MeetingCameraDecoding> makeOwnedMeetingCameraDecoder();

}  // namespace tessavue
