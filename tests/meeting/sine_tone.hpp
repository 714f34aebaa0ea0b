#pragma once

// A tone to play into a sound server and the level to look for in what comes back: 48 kHz
// stereo signed 16-bit little-endian, the format of the phone's sound packets.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>

#include "common/bytes.hpp"

namespace tessavue::testing {

// `seconds` of a sine at `frequency` Hz and `amplitude` (0 to 1 of full scale), both channels
// alike, as pacat --raw takes it.
inline std::string sineTone(double seconds, double frequency, double amplitude) {
  std::string out;
  const auto frames = static_cast<int>(seconds * 48000);
  for (int i = 0; i < frames; ++i) {
    const auto value = static_cast<std::int16_t>(
        std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * i / 48000)));
    char bytes[2];
    std::memcpy(bytes, &value, 2);
    out.append(bytes, 2).append(bytes, 2);
  }
  return out;
}

// The root mean square of the 16-bit samples; a sine of amplitude a has a · 32767 / √2.
inline double rmsLevel(ByteView pcm) {
  double sum = 0;
  const std::size_t samples = pcm.size() / 2;
  for (std::size_t i = 0; i < samples; ++i) {
    std::int16_t value = 0;
    std::memcpy(&value, pcm.data() + i * 2, 2);
    sum += static_cast<double>(value) * value;
  }
  return samples ? std::sqrt(sum / static_cast<double>(samples)) : 0;
}

}  // namespace tessavue::testing
