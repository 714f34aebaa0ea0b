#pragma once

// The keys and counters of one media connection. Each connection has its own server and client
// nonces, so even under the same meeting secret no two connections share keys. Not thread-safe:
// the media host uses it on its queue only.

#include <cstdint>
#include <string_view>

#include <span>

#include "common/bytes.hpp"
#include "platform/crypto.hpp"

namespace tessavue {

class MeetingCipher {
 public:
  struct Opened {
    std::uint8_t type = 0;
    Bytes payload;
  };

  // HKDF-SHA256 of the secret, salted with serverNonce ‖ clientNonce, for one direction word.
  // Throws WireError("Invalid meeting keys.") unless all three inputs have 32 bytes.
  static crypto::SecretBytes directionKey(ByteView secret, ByteView serverNonce,
                                          ByteView clientNonce, std::string_view direction);

  // The desktop (`isServer`) seals with the desktop-to-phone key and opens with the other.
  // Throws WireError("Invalid meeting keys.").
  MeetingCipher(ByteView secret, ByteView serverNonce, ByteView clientNonce, bool isServer);

  // sequence ‖ AES-GCM(type ‖ payload) ‖ tag, without the length prefix. Throws
  // WireError("Meeting message is too large.") for a payload over 1,048,551 bytes or once the send
  // counter is exhausted.
  Bytes seal(std::uint8_t type, ByteView payload);
  // The same for a payload given in parts, appended to `into` after what it holds (a length
  // prefix, say): a sender that keeps its buffer seals a megabyte frame without mapping fresh
  // memory. On a throw `into` is as it was.
  void seal(std::uint8_t type, std::span<const ByteView> payloadParts, Bytes& into);
  // Throws WireError("Invalid meeting sequence.") for a frame of the wrong size or sequence, and
  // crypto::CryptoError when the tag does not authenticate; the counter moves only on success.
  Opened open(ByteView frame);
  // The same into `into`, whose payload's memory is reused.
  void open(ByteView frame, Opened& into);

  std::uint64_t sendSequence() const { return sent; }
  std::uint64_t receiveSequence() const { return received; }
  // Test seam: move the counters close to their limits without sealing 2^63 frames.
  void setSequencesForTesting(std::uint64_t send, std::uint64_t receive) {
    sent = send;
    received = receive;
  }

 private:
  crypto::SecretBytes sendKey;
  crypto::SecretBytes receiveKey;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
};

}  // namespace tessavue
