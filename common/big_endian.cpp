/*
 * Writes and reads unsigned integers most significant byte first by shifting, so the result does
 * not depend on the machine's byte order, and builds length-prefixed messages from the 32-bit
 * encoder.
 */
#include "common/big_endian.hpp"

#include <algorithm>
#include <stdexcept>

namespace tessavue {

Bytes encodeBigEndianUInt64(std::uint64_t value) {
  Bytes out(8);
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

std::uint64_t decodeBigEndianUInt64(ByteView data) {
  std::uint64_t value = 0;
  // Short input is not padded on the right: {0x01, 0x02} reads as 258, and empty input as 0.
  for (std::size_t i = 0; i < std::min<std::size_t>(data.size(), 8); ++i) {
    value = (value << 8) | data[i];
  }
  return value;
}

Bytes encodeBigEndianUInt32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::uint32_t decodeBigEndianUInt32(ByteView data) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(data.size(), 4); ++i) {
    value = (value << 8) | data[i];
  }
  return value;
}

namespace MeetingWire {

Bytes lengthPrefixed(ByteView data) {
  // Checked before the cast below, which would silently keep just the low 32 bits of the length.
  if (data.size() > 0xFFFFFFFFu) {
    throw std::length_error("message too long to frame");
  }
  Bytes out = encodeBigEndianUInt32(static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace MeetingWire

}  // namespace tessavue
