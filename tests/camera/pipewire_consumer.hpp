#pragma once

// A video consumer of the test's own: a PipeWire input stream on its own loop thread that
// connects to a node by name and notes every frame it gets.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace tessavue::testing {

class PipeWireConsumer {
 public:
  struct Seen {
    std::uint64_t frames = 0;
    std::array<std::uint8_t, 4> firstPixel{};  // of the newest frame, in memory order
    bool streaming = false;
    bool failed = false;
    std::uint32_t negotiatedFormat = 0;  // SPA_VIDEO_FORMAT_* once a format was agreed
  };
  // `spaVideoFormat` is the only format asked for (an SPA_VIDEO_FORMAT_* value); frames count
  // only once that format was agreed.
  static std::unique_ptr<PipeWireConsumer> connect(const std::string& nodeName,
                                                   std::uint32_t spaVideoFormat);
  ~PipeWireConsumer();
  Seen seen() const;

  struct State;

 private:
  explicit PipeWireConsumer(std::unique_ptr<State> state);
  std::unique_ptr<State> state;
};

// SPA_VIDEO_FORMAT_BGRA, _RGB and _I420, for callers without the SPA headers.
std::uint32_t spaFormatBGRA();
std::uint32_t spaFormatRGB();
std::uint32_t spaFormatI420();

}  // namespace tessavue::testing
