// Arbitrary camera payloads through the Annex-B splitter and, for every parameter set found, the
// picture-size reader: neither may read out of bounds, loop or allocate without bound.

#include <cstddef>
#include <cstdint>
#include <span>

#include "app/meeting/meeting_camera_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> payload(data, size);
  const auto units = tessavue::MeetingCameraDecoder::splitAnnexB(payload);
  if (units.size() > tessavue::MeetingCameraDecoder::maximumUnits) __builtin_trap();
  for (const auto& unit : units) {
    if (unit.empty() || unit.data() < data || unit.data() + unit.size() > data + size) {
      __builtin_trap();
    }
    if ((unit[0] & 0x1F) == 7) (void)tessavue::readH264PictureSize(unit);
  }
  return 0;
}
