/*
 * Seals and opens the frames of one connection with AES-256-GCM, using a separate key and counter
 * per direction. The constructor derives both keys and assigns them by role. After that, sealing
 * numbers each frame from the send counter, and opening accepts just the number the receive
 * counter expects. Both ends must therefore handle frames in the same order, without gaps.
 */
#include "app/meeting/meeting_cipher.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "app/meeting/media_protocol_labels.hpp"
#include "app/meeting/meeting_wire.hpp"
#include "app/session/wire_error.hpp"
#include "common/big_endian.hpp"

namespace tessavue {
namespace {

constexpr std::size_t sequenceSize = 8;
constexpr std::size_t keySize = 32;
// Each direction stops at 2^63 - 1 frames: the last sequence that can be sealed is 2^63 - 2.
constexpr std::uint64_t sequenceLimit = std::numeric_limits<std::int64_t>::max();

// Four zero bytes and the frame's 8-byte sequence.
Bytes frameNonce(ByteView sequence) {
  // Sequence 5 gives eleven zero bytes and then 05.
  Bytes nonce(crypto::aesGcmNonceSize, 0);
  std::copy(sequence.begin(), sequence.end(), nonce.end() - static_cast<long>(sequenceSize));
  return nonce;
}

// Both ends must build these bytes identically, or the tag check fails.
Bytes frameAssociatedData(ByteView sequence) {
  return concatenate(media_labels::messageLabel, sequence);
}

}  // namespace

crypto::SecretBytes MeetingCipher::directionKey(ByteView secret, ByteView serverNonce,
                                                ByteView clientNonce, std::string_view direction) {
  // With both nonce lengths fixed, the joined salt can be split in just one way.
  if (secret.size() != MeetingWire::secretSize || serverNonce.size() != MeetingWire::nonceSize ||
      clientNonce.size() != MeetingWire::nonceSize) {
    throw WireError::invalid("Invalid meeting keys.");
  }
  return crypto::hkdfSha256(
      secret, concatenate(serverNonce, clientNonce),
      viewOf(std::string(media_labels::keyLabelPrefix) + std::string(direction)), keySize);
}

MeetingCipher::MeetingCipher(ByteView secret, ByteView serverNonce, ByteView clientNonce,
                             bool isServer) {
  auto macToPhone = directionKey(secret, serverNonce, clientNonce, media_labels::macToPhone);
  auto phoneToMac = directionKey(secret, serverNonce, clientNonce, media_labels::phoneToMac);
  // Both counters start at 0, so the two directions produce the same nonces; separate keys keep a
  // nonce from repeating under one key.
  sendKey = isServer ? std::move(macToPhone) : std::move(phoneToMac);
  receiveKey = isServer ? std::move(phoneToMac) : std::move(macToPhone);
}

Bytes MeetingCipher::seal(std::uint8_t type, ByteView payload) {
  const ByteView parts[] = {payload};
  Bytes frame;
  frame.reserve(MeetingWire::minimumFrameSize + payload.size());
  seal(type, parts, frame);
  return frame;
}

void MeetingCipher::seal(std::uint8_t type, std::span<const ByteView> payloadParts, Bytes& into) {
  std::size_t size = 0;
  for (ByteView part : payloadParts) size += part.size();
  // Checked before anything is written, so a refused payload uses up no sequence and leaves `into`
  // untouched.
  if (sent >= sequenceLimit || size > MeetingWire::maximumPayloadSize) {
    throw WireError::invalid("Meeting message is too large.");
  }
  const Bytes sequence = encodeBigEndianUInt64(sent);
  // Sealed in place: a megabyte camera or sound payload is not copied first.
  crypto::aes256GcmSealTypedFrameInto(sendKey.view(), frameNonce(sequence),
                                      frameAssociatedData(sequence), sequence, type, payloadParts,
                                      into);
  // Counted only after sealing succeeds: a throw leaves the number for the next frame, so the
  // receiver sees no gap.
  ++sent;
}

MeetingCipher::Opened MeetingCipher::open(ByteView frame) {
  Opened opened;
  open(frame, opened);
  return opened;
}

void MeetingCipher::open(ByteView frame, Opened& into) {
  if (frame.size() < MeetingWire::minimumFrameSize ||
      frame.size() > MeetingWire::maximumFrameSize || received >= sequenceLimit) {
    throw WireError::invalid("Invalid meeting sequence.");
  }
  const ByteView sequence = frame.first(sequenceSize);
  // Exact match: when 7 is expected, a repeated 6 or an early 8 is refused before any decryption.
  if (decodeBigEndianUInt64(sequence) != received) {
    throw WireError::invalid("Invalid meeting sequence.");
  }
  // The overhead is 8 sequence, 1 type and 16 tag bytes, so a 125-byte frame carries 100 payload
  // bytes. The old payload is lost even if authentication then fails.
  into.payload.resize(frame.size() - MeetingWire::minimumFrameSize);
  // The first decrypted byte lands in `type` and the rest in `payload`, with no joined copy
  // between.
  const std::span<std::uint8_t> plaintext[] = {{&into.type, 1}, into.payload};
  // Throws CryptoError when the tag does not authenticate; the counter is then unchanged.
  crypto::aes256GcmOpenParts(receiveKey.view(), frameNonce(sequence), frame.subspan(sequenceSize),
                             frameAssociatedData(sequence), plaintext);
  ++received;
}

}  // namespace tessavue
