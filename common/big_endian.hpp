#pragma once

#include <cstdint>

#include "common/bytes.hpp"

namespace tessavue {

// 8 bytes, most significant first.
Bytes encodeBigEndianUInt64(std::uint64_t value);

// Reads the first 8 bytes (or all of them, if fewer) most significant first.
std::uint64_t decodeBigEndianUInt64(ByteView data);

// 4 bytes, most significant first.
Bytes encodeBigEndianUInt32(std::uint32_t value);

// Reads the first 4 bytes (or all of them, if fewer) most significant first.
std::uint32_t decodeBigEndianUInt32(ByteView data);

namespace MeetingWire {

// The 4-byte big-endian length of `data` followed by `data`; both wire protocols frame messages so.
// Lengths above 2^32 - 1 cannot be framed; callers enforce far smaller limits before this.
Bytes lengthPrefixed(ByteView data);

}  // namespace MeetingWire

}  // namespace tessavue
