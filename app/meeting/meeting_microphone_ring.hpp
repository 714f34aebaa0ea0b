#pragma once

// The small locked sample ring between the main thread, which writes the phone's microphone
// packets, and the sound server's playback thread, which reads it once per cycle. It holds 60 ms
// at 48 kHz: latency stays bounded, and a burst from the network overwrites stale audio instead
// of growing a backlog.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "platform/microphone_output.hpp"

namespace tessavue {

using platform::MicrophoneBuffer;

class MeetingMicrophoneRing final {
 public:
  static constexpr std::size_t capacity = 2880;  // 60 ms at 48 kHz

  // Appends 16-bit signed little-endian samples (a trailing odd byte is ignored), each divided by
  // 32,768; when full, the oldest sample makes room for the next.
  void write(std::span<const std::uint8_t> packet);
  // Empties the ring: every position back to 0.
  void reset();
  // One playback cycle: every buffer zeroed, then the first one filled with up to `frames` samples
  // (one float each) from the ring; silence where the ring runs dry. An empty list is left alone.
  // Called on the playback thread; allocates nothing.
  void render(std::uint32_t frames, std::span<MicrophoneBuffer> buffers);

  // Samples held; for tests and diagnostics.
  std::size_t count() const;

 private:
  mutable std::mutex lock;
  std::array<float, capacity> samples{};
  std::size_t readIndex = 0;
  std::size_t held = 0;
};

}  // namespace tessavue
