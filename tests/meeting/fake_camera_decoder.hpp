#pragma once

// A camera decoder that decodes nothing: it records what the media host hands it, and the test
// makes it produce frames and key-frame requests when it wants them. Safe on any thread.

#include <mutex>
#include <vector>

#include "app/meeting/meeting_camera_decoding.hpp"
#include "common/bytes.hpp"

namespace tessavue::testing {

class FakeCameraDecoder final : public MeetingCameraDecoding {
 public:
  struct Submission {
    Bytes annexB;
    std::uint8_t flags = 0;
    std::uint64_t timestamp = 0;
  };

  void submit(std::span<const std::uint8_t> payload, std::uint8_t flags,
              std::uint64_t timestamp) override {
    std::lock_guard guard(lock);
    submissions.push_back({Bytes(payload.begin(), payload.end()), flags, timestamp});
  }
  void reset() override {
    std::lock_guard guard(lock);
    ++resetCount;
  }
  void requestKeyframe() override {
    if (onNeedsKeyframe) onNeedsKeyframe();
  }

  // As the decoder's output thread would.
  void emitFrame(std::shared_ptr<const BGRAImage> frame, std::uint64_t timestamp) {
    if (onFrame) onFrame(std::move(frame), timestamp);
  }

  std::vector<Submission> submitted() const {
    std::lock_guard guard(lock);
    return submissions;
  }
  int resets() const {
    std::lock_guard guard(lock);
    return resetCount;
  }

 private:
  mutable std::mutex lock;
  std::vector<Submission> submissions;
  int resetCount = 0;
};

}  // namespace tessavue::testing
