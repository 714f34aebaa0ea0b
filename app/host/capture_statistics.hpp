#pragma once

#include <cstdint>

namespace tessavue {

// Counters of the capture pipeline since the start of capture; a copy travels with every frame.
struct CaptureStatistics {
  std::uint64_t receivedFrames = 0;           // complete frames admitted by the capture stage
  std::uint64_t encodedFrames = 0;            // frames encoded as JPEG
  std::uint64_t supersededRawFrames = 0;      // admitted frames replaced before encoding
  std::uint64_t supersededEncodedFrames = 0;  // JPEGs replaced before delivery
  std::uint64_t jpegBytes = 0;                // size of all JPEGs
  double totalEncodingSeconds = 0;
  double maximumEncodingSeconds = 0;

  double meanEncodeMs() const {
    return encodedFrames == 0 ? 0.0
                              : totalEncodingSeconds * 1000.0 / static_cast<double>(encodedFrames);
  }

  friend bool operator==(const CaptureStatistics&, const CaptureStatistics&) = default;
};

}  // namespace tessavue
