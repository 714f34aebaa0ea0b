// Reads the picture size out of an H.264 sequence parameter set (ITU-T H.264, 7.3.2.1.1). Only the
// fields up to the cropping window are read; everything before them must parse, so a damaged unit
// is refused rather than misread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/h264_decoder.hpp"

namespace tessavue {
namespace {

// Strips the escape bytes from the unit, walks the payload with one forward-moving bit reader, and
// turns macroblock counts and crop offsets into a pixel size. The fields carry no markers or
// lengths, so each must be consumed in stream order even where its value goes unused; one skipped
// or extra bit would shift everything after it. A failed read or an out-of-range value becomes an
// empty optional, and the parse then ends without a size.
constexpr std::uint8_t spsType = 7;
// Beyond any camera; keeps every product below in 64 bits.
constexpr std::uint64_t maximumMacroblocks = 1 << 16;

// The payload without its emulation-prevention bytes (0x03 after two zero bytes).
std::vector<std::uint8_t> unescape(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size());
  int zeros = 0;
  for (std::uint8_t byte : payload) {
    if (zeros >= 2 && byte == 0x03) {
      // The count restarts after a dropped byte, so 00 00 03 00 00 03 01 becomes 00 00 00 00 01.
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
  return out;
}

// Reads the most significant bit of each byte first. It keeps a reference, so the vector must
// outlive the reader.
class BitReader {
 public:
  explicit BitReader(const std::vector<std::uint8_t>& bytes) : bytes(bytes) {}

  // A count of 0 consumes nothing and yields 0, which ue() relies on for the one-bit code. Counts
  // above 32 would push the first bits out of the result.
  std::optional<std::uint32_t> bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (position >= bytes.size() * 8) return std::nullopt;
      const std::uint8_t byte = bytes[position / 8];
      value = value << 1 | ((byte >> (7 - position % 8)) & 1u);
      ++position;
    }
    return value;
  }
  std::optional<bool> flag() {
    auto bit = bits(1);
    if (!bit) return std::nullopt;
    return *bit != 0;
  }
  // Exp-Golomb, unsigned; values beyond 32 bits are refused.
  std::optional<std::uint64_t> ue() {
    int zeros = 0;
    for (;;) {
      auto bit = bits(1);
      if (!bit) return std::nullopt;
      if (*bit) break;
      if (++zeros > 31) return std::nullopt;
    }
    auto rest = bits(zeros);
    if (!rest) return std::nullopt;
    // For the bits 00101, two zeros precede the 1 and the rest is 01, giving 4 - 1 + 1 = 4.
    return (std::uint64_t{1} << zeros) - 1 + *rest;
  }
  std::optional<std::int64_t> se() {
    auto code = ue();
    if (!code) return std::nullopt;
    // Codes 0, 1, 2, 3, 4 map to 0, 1, -1, 2, -2: odd codes are positive, even ones negative.
    const auto magnitude = static_cast<std::int64_t>((*code + 1) / 2);
    return *code % 2 ? magnitude : -magnitude;
  }

 private:
  const std::vector<std::uint8_t>& bytes;
  std::size_t position = 0;
};

bool hasChromaFields(std::uint32_t profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

// The entries are discarded but must still be decoded, because once next reaches 0 the remaining
// ones occupy no bits. A first delta of -8 gives (8 - 8 + 256) % 256 = 0, so nothing more is read
// for that list.
bool skipScalingList(BitReader& reader, int size) {
  std::int64_t last = 8;
  std::int64_t next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      auto delta = reader.se();
      if (!delta || *delta < -128 || *delta > 127) return false;
      next = (last + *delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

}  // namespace

std::optional<H264PictureSize> readH264PictureSize(std::span<const std::uint8_t> sps) {
  // The low five bits of the header hold the unit type, so 0x67 passes as 7.
  if (sps.size() < 4 || (sps[0] & 0x1F) != spsType) return std::nullopt;
  const auto payload = unescape(sps.subspan(1));
  BitReader reader(payload);

  auto profile = reader.bits(8);
  if (!profile || !reader.bits(16)) return std::nullopt;  // constraint flags and level
  auto id = reader.ue();
  if (!id || *id > 31) return std::nullopt;

  // Profiles without the chroma fields are 4:2:0, which is format 1.
  std::uint64_t chromaFormat = 1;
  bool separateColourPlanes = false;
  if (hasChromaFields(*profile)) {
    auto format = reader.ue();
    if (!format || *format > 3) return std::nullopt;
    chromaFormat = *format;
    if (chromaFormat == 3) {
      auto separate = reader.flag();
      if (!separate) return std::nullopt;
      separateColourPlanes = *separate;
    }
    auto lumaDepth = reader.ue();
    auto chromaDepth = reader.ue();
    auto bypass = reader.flag();
    auto matrices = reader.flag();
    if (!lumaDepth || *lumaDepth > 6 || !chromaDepth || *chromaDepth > 6 || !bypass || !matrices) {
      return std::nullopt;
    }
    if (*matrices) {
      const int lists = chromaFormat == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        auto present = reader.flag();
        if (!present) return std::nullopt;
        // The first six lists are 4×4 with 16 entries, the later ones 8×8 with 64.
        if (*present && !skipScalingList(reader, i < 6 ? 16 : 64)) return std::nullopt;
      }
    }
  }

  auto frameNumberBits = reader.ue();
  auto orderType = reader.ue();
  if (!frameNumberBits || *frameNumberBits > 12 || !orderType || *orderType > 2) {
    return std::nullopt;
  }
  if (*orderType == 0) {
    auto orderBits = reader.ue();
    if (!orderBits || *orderBits > 12) return std::nullopt;
  } else if (*orderType == 1) {
    auto alwaysZero = reader.flag();
    auto nonReference = reader.se();
    auto topToBottom = reader.se();
    auto cycle = reader.ue();
    if (!alwaysZero || !nonReference || !topToBottom || !cycle || *cycle > 255) {
      return std::nullopt;
    }
    for (std::uint64_t i = 0; i < *cycle; ++i) {
      if (!reader.se()) return std::nullopt;
    }
  }

  auto referenceFrames = reader.ue();
  auto gaps = reader.flag();
  auto widthInMacroblocks = reader.ue();
  auto heightInMapUnits = reader.ue();
  auto frameMacroblocksOnly = reader.flag();
  if (!referenceFrames || !gaps || !widthInMacroblocks || !heightInMapUnits ||
      !frameMacroblocksOnly || *widthInMacroblocks >= maximumMacroblocks ||
      *heightInMapUnits >= maximumMacroblocks) {
    return std::nullopt;
  }
  if (!*frameMacroblocksOnly && !reader.flag()) return std::nullopt;  // adaptive frame/field
  auto direct8x8 = reader.flag();
  auto cropping = reader.flag();
  if (!direct8x8 || !cropping) return std::nullopt;

  // When field coding is allowed, a map unit spans two macroblock rows, so heights and vertical
  // crop units double.
  const std::uint64_t fieldFactor = *frameMacroblocksOnly ? 1 : 2;
  const std::uint64_t codedWidth = (*widthInMacroblocks + 1) * 16;
  const std::uint64_t codedHeight = (*heightInMapUnits + 1) * 16 * fieldFactor;
  std::uint64_t left = 0, right = 0, top = 0, bottom = 0;
  if (*cropping) {
    // Separate declarators are evaluated left to right, which keeps these reads in stream order.
    auto l = reader.ue(), r = reader.ue(), t = reader.ue(), b = reader.ue();
    if (!l || !r || !t || !b) return std::nullopt;
    left = *l, right = *r, top = *t, bottom = *b;
  }
  // Cropping counts in chroma samples: halved directions of 4:2:0 and 4:2:2 count double.
  const std::uint64_t arrayType = separateColourPlanes ? 0 : chromaFormat;
  const std::uint64_t unitX = arrayType == 1 || arrayType == 2 ? 2 : 1;
  // A 4:2:0 frame-only stream with 68 map units is 1088 rows high; a bottom offset of 4 times unit
  // 2 removes 8, leaving 1080.
  const std::uint64_t unitY = (arrayType == 1 ? 2 : 1) * fieldFactor;
  const std::uint64_t cropX = (left + right) * unitX;
  const std::uint64_t cropY = (top + bottom) * unitY;
  // The subtraction below is unsigned and would wrap if the crop exceeded the coded size; an equal
  // crop would leave an empty picture.
  if (cropX >= codedWidth || cropY >= codedHeight) return std::nullopt;
  return H264PictureSize{static_cast<std::int64_t>(codedWidth - cropX),
                         static_cast<std::int64_t>(codedHeight - cropY)};
}

}  // namespace tessavue
