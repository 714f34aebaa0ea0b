#pragma once

// What the media host needs of the camera decoder: it hands over each camera payload of a phone
// that was granted the camera, starts the stream over when it must, and forwards the decoder's
// two outputs. The media host owns one for its whole life.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/bgra_image.hpp"

namespace tessavue {

class MeetingCameraDecoding {
 public:
  // An upright BGRA frame and the payload's timestamp in microseconds; called on a decoder
  // thread, never the main thread.
  using FrameHandler =
      std::function<void(std::shared_ptr<const BGRAImage> frame, std::uint64_t timestamp)>;
  // Asks the phone for a key frame; called on whichever thread found the need.
  using KeyframeHandler = std::function<void()>;

  virtual ~MeetingCameraDecoding() = default;

  // Set before the first submit.
  FrameHandler onFrame;
  KeyframeHandler onNeedsKeyframe;

  // The Annex-B bytes, flags byte and timestamp of one camera payload; called on the media host's
  // queue, never blocks on decoding.
  virtual void submit(std::span<const std::uint8_t> payload, std::uint8_t flags,
                      std::uint64_t timestamp) = 0;
  // Starts a new generation: forgets admissions and waits for an IDR again. Any thread.
  virtual void reset() = 0;
  // Calls onNeedsKeyframe unless it was called within the last second. Any thread.
  virtual void requestKeyframe() = 0;
};

}  // namespace tessavue
