#pragma once

#include <array>
#include <cstdint>

#include "common/bytes.hpp"

namespace tessavue {

// 8 bytes, most significant first.
Bytes encodeBigEndianUInt64(std::uint64_t value);

// Reads the first 8 bytes (or all of them, if fewer) most significant first.
std::uint64_t decodeBigEndianUInt64(ByteView data);

// 4 bytes, most significant first.
Bytes encodeBigEndianUInt32(std::uint32_t value);

// The same in place of a heap allocation, for code that runs for every frame.
constexpr std::array<std::uint8_t, 8> bigEndianUInt64Bytes(std::uint64_t value) {
  std::array<std::uint8_t, 8> out{};
  for (std::size_t i = 8; i-- > 0; value >>= 8) out[i] = static_cast<std::uint8_t>(value & 0xFF);
  return out;
}
constexpr std::array<std::uint8_t, 4> bigEndianUInt32Bytes(std::uint32_t value) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t i = 4; i-- > 0; value >>= 8) out[i] = static_cast<std::uint8_t>(value & 0xFF);
  return out;
}

// Reads the first 4 bytes (or all of them, if fewer) most significant first.
std::uint32_t decodeBigEndianUInt32(ByteView data);

namespace MeetingWire {

// The 4-byte big-endian length of `data` followed by `data`; both wire protocols frame messages so.
// Lengths above 2^32 - 1 cannot be framed; callers enforce far smaller limits before this.
Bytes lengthPrefixed(ByteView data);

}  // namespace MeetingWire

}  // namespace tessavue
