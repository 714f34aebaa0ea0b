/*
 * Converts packed 16-bit samples to floats in a circular buffer that one thread fills and another
 * drains. The read position and the number of held samples describe the whole state, so the write
 * position is derived from them, and both change under the same lock.
 */
#include "app/meeting/meeting_microphone_ring.hpp"

#include <algorithm>
#include <cstring>

namespace tessavue {

void MeetingMicrophoneRing::write(std::span<const std::uint8_t> packet) {
  const std::scoped_lock guard(lock);
  for (std::size_t offset = 0; offset + 1 < packet.size(); offset += 2) {
    const auto sample = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(packet[offset] | (packet[offset + 1] << 8)));
    // Drops the oldest sample when full. With readIndex 2879 it wraps to 0, and the new sample
    // lands at (0 + 2879) % 2880 = 2879, the slot just freed.
    if (held == capacity) {
      readIndex = (readIndex + 1) % capacity;
      held = capacity - 1;
    }
    // Maps -32768 to -1.0 and 32767 to just under 1.0.
    samples[(readIndex + held) % capacity] = static_cast<float>(sample) / 32768.0f;
    ++held;
  }
}

void MeetingMicrophoneRing::reset() {
  const std::scoped_lock guard(lock);
  samples.fill(0.0f);
  readIndex = 0;
  held = 0;
}

void MeetingMicrophoneRing::render(std::uint32_t frames, std::span<MicrophoneBuffer> buffers) {
  if (buffers.empty()) return;
  for (const auto& buffer : buffers) {
    if (buffer.data && buffer.byteSize > 0) std::memset(buffer.data, 0, buffer.byteSize);
  }
  const MicrophoneBuffer& first = buffers.front();
  if (!first.data) return;
  const std::size_t wanted = std::min<std::size_t>(frames, first.byteSize / sizeof(float));
  auto* out = static_cast<float*>(first.data);
  const std::scoped_lock guard(lock);
  for (std::size_t copied = 0; copied < wanted && held > 0; ++copied) {
    out[copied] = samples[readIndex];
    samples[readIndex] = 0.0f;
    readIndex = (readIndex + 1) % capacity;
    --held;
  }
}

std::size_t MeetingMicrophoneRing::count() const {
  const std::scoped_lock guard(lock);
  return held;
}

}  // namespace tessavue
