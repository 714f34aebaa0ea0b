#include "tests/meeting/media_harness_sources.hpp"

namespace tessavue::testing {
namespace {

// Takes camera payloads and decodes none; stands in until the H.264 decoder is linked in here.
class NoCameraDecoder final : public MeetingCameraDecoding {
 public:
  void submit(std::span<const std::uint8_t>, std::uint8_t, std::uint64_t) override {}
  void reset() override {}
  void requestKeyframe() override {}
};

}  // namespace

// The desktop sound capture is built apart from the media host; until it is linked in here, the
// harness runs without a sound source and says so when asked for one.
std::unique_ptr<HarnessSoundSource> makeSystemSoundSource() { return nullptr; }

std::unique_ptr<MeetingCameraDecoding> makeHarnessCameraDecoder() {
  return std::make_unique<NoCameraDecoder>();
}

}  // namespace tessavue::testing
