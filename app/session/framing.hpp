#pragma once

// Length-prefixed framing of the session protocol: every message is a 4-byte big-endian length L
// followed by L bytes of body, in both directions, for the whole connection.

#include <cstddef>
#include <optional>

#include "common/bytes.hpp"

namespace tessavue {

inline constexpr std::size_t framePrefixSize = 4;
// Handshake messages are small JSON objects; 4,096 bytes leave room for a long phone name.
inline constexpr std::size_t maximumPlaintextBodySize = 4096;
// A sealed frame from the phone carries at most an 8,192-byte command plus its overhead; 65,536
// bytes is the ceiling of one receive.
inline constexpr std::size_t maximumSealedBodySize = 65536;

// Reassembles the bodies of received messages from reads of any size. Lengths are checked from the
// four prefix bytes alone, before the body arrives, so an oversized announcement is refused
// without buffering it.
class FrameReader {
 public:
  void append(ByteView data);

  // The next complete body, or nothing while it has not fully arrived. `maximumBodySize` is the
  // limit of the connection's current phase, which may change between two messages of one read.
  // Throws WireError("Invalid message size.") when a buffered prefix is 0 or above the limit.
  std::optional<Bytes> next(std::size_t maximumBodySize);

  std::size_t buffered() const { return buffer.size() - start; }
  void clear();

 private:
  Bytes buffer;
  std::size_t start = 0;  // bytes at the front already taken
};

// The prefix and the body as one message.
Bytes frameMessage(ByteView body);

}  // namespace tessavue
