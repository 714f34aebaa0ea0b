/*
 * Splits a received byte stream into message bodies: append() stores new bytes behind a read
 * offset, each successful next() moves that offset past one frame, and taken bytes are dropped by
 * the next append or once nothing is left.
 */
#include "app/session/framing.hpp"

#include "app/session/wire_error.hpp"
#include "common/big_endian.hpp"

namespace tessavue {

void FrameReader::append(ByteView data) {
  if (data.empty()) return;
  if (start > 0) {
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
    start = 0;
  }
  buffer.insert(buffer.end(), data.begin(), data.end());
}

std::optional<Bytes> FrameReader::next(std::size_t maximumBodySize) {
  const std::size_t available = buffered();
  if (available < framePrefixSize) return std::nullopt;
  const ByteView front(buffer.data() + start, available);
  const std::size_t length = decodeBigEndianUInt32(front.first(framePrefixSize));
  if (length == 0 || length > maximumBodySize) throw WireError::invalid("Invalid message size.");
  // Nothing is taken yet, so the same prefix is decoded again later: with 10 bytes buffered and a
  // length of 8, 6 body bytes wait for 2 more.
  if (available - framePrefixSize < length) return std::nullopt;
  const auto body = front.subspan(framePrefixSize, length);
  Bytes out(body.begin(), body.end());
  start += framePrefixSize + length;
  if (start == buffer.size()) clear();
  return out;
}

void FrameReader::clear() {
  buffer.clear();
  start = 0;
}

Bytes frameMessage(ByteView body) { return MeetingWire::lengthPrefixed(body); }

}  // namespace tessavue
