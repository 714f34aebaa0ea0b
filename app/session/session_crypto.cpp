/*
 * Turns a P-256 agreement and both sides' nonces into one connection's keys and six-digit code,
 * then seals and opens its frames and computes proofs over a shared secret. The constructor hashes
 * both sides' public values into a transcript, and that hash feeds the key derivation and every
 * proof, so both ends must have seen the same values. Each direction has its own key and counter,
 * and the counter supplies the frame nonce and associated data. Frames must therefore be opened in
 * exactly the order they were sealed. Nothing here locks, so calls that seal or open on one object
 * must not overlap.
 */
#include "app/session/session_crypto.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/session/protocol_labels.hpp"
#include "app/session/wire_error.hpp"
#include "common/big_endian.hpp"

namespace tessavue {

namespace {

// Length of the handshake nonce each side contributes; the shorter per-frame nonce comes from
// frameNonce.
constexpr std::size_t nonceSize = 32;
constexpr std::size_t trustedIDSize = 16;
constexpr std::size_t sequenceSize = 8;
constexpr std::size_t directionKeySize = 32;
// Two direction keys and the 4-byte code word.
constexpr std::size_t keyMaterialSize = 2 * directionKeySize + 4;
constexpr std::size_t secretSize = 32;
constexpr std::size_t proofSize = 32;
// Each direction stops at 2^63 - 1 frames: the last sequence that can be sealed is 2^63 - 2.
constexpr std::uint64_t sequenceLimit = std::numeric_limits<std::int64_t>::max();
// The sequence, at least the kind byte, and the tag.
constexpr std::size_t minimumFrameSize = sequenceSize + 1 + crypto::aesGcmTagSize;
constexpr std::uint32_t pairingCodeModulus = 1'000'000;

// Joined around a role word these give the fixed labels: "server" becomes "Tessavue/server/v2",
// the 18 bytes of hostCommitmentLabel.
constexpr std::string_view labelPrefix = "Tessavue/";
constexpr std::string_view labelVersion = "/v2";
constexpr std::string_view proofSuffix = "-proof";

// The host's word differs between the two uses: "host" is accepted here, while its commitment word
// "server" is refused.
bool isProofRole(std::string_view role) {
  return role == protocol_labels::hostProofRole || role == protocol_labels::clientProofRole;
}

Bytes proofLabel(std::string_view role) {
  return concatenate(labelPrefix, role, proofSuffix, labelVersion);
}

// The AES-GCM nonce of a frame: four zero bytes and its 8-byte sequence.
std::array<std::uint8_t, crypto::aesGcmNonceSize> frameNonce(ByteView sequence) {
  // Sequence 1 gives eleven zero bytes and then 0x01. Both directions count from 0 and so use
  // equal nonces, which is acceptable only because each has its own key.
  std::array<std::uint8_t, crypto::aesGcmNonceSize> nonce{};
  std::copy(sequence.begin(), sequence.end(), nonce.end() - sequenceSize);
  return nonce;
}

// The message label followed by the sequence.
class FrameAssociatedData {
 public:
  // The array starts uninitialized, so the two copies must fill it completely: 11 label bytes and
  // 8 sequence bytes, 19 in all.
  explicit FrameAssociatedData(ByteView sequence) {
    const auto label = viewOf(protocol_labels::messageLabel);
    std::copy(label.begin(), label.end(), bytes.begin());
    std::copy(sequence.begin(), sequence.end(), bytes.begin() + label.size());
  }
  ByteView view() const { return bytes; }

 private:
  std::array<std::uint8_t, protocol_labels::messageLabel.size() + sequenceSize> bytes;
};

// HMAC over the proof label and transcript; the caller has checked the inputs.
std::array<std::uint8_t, proofSize> proofMac(ByteView secret, std::string_view role,
                                             ByteView transcript) {
  return crypto::hmacSha256(secret, concatenate(proofLabel(role), transcript));
}

}  // namespace

// ---- EphemeralIdentity ----

EphemeralIdentity::EphemeralIdentity(crypto::P256PrivateKey key, Bytes nonce)
    : privateKey(std::move(key)), nonceBytes(std::move(nonce)) {}

// A failure of either the nonce or the key ends in the same WireError, so callers handle one error
// type.
EphemeralIdentity EphemeralIdentity::create() {
  static const char* const failure = "Unable to generate a secure pairing session.";
  Bytes nonce(nonceSize);
  if (!crypto::secureRandom(nonce)) throw WireError::invalid(failure);
  try {
    return EphemeralIdentity(crypto::P256PrivateKey::generate(), std::move(nonce));
  } catch (const crypto::CryptoError&) {
    // Key generation fails only when the secure generator does.
    throw WireError::invalid(failure);
  }
}

EphemeralIdentity EphemeralIdentity::fromParts(crypto::P256PrivateKey key, Bytes nonce) {
  return EphemeralIdentity(std::move(key), std::move(nonce));
}

Bytes EphemeralIdentity::publicKeyData() const { return privateKey.publicKeyX963(); }

Bytes EphemeralIdentity::commitment(std::string_view role,
                                    const std::optional<Bytes>& trustedID) const {
  return SessionCrypto::commitment(role, publicKeyData(), nonceBytes, trustedID);
}

// ---- SessionCrypto ----

Bytes SessionCrypto::trustedMarker(const std::optional<Bytes>& trustedID) {
  // The first byte tells "no id" from "id present", so the two cases can never hash alike.
  if (!trustedID) return Bytes{0x00};
  return concatenate(Bytes{0x01}, *trustedID);
}

Bytes SessionCrypto::commitment(std::string_view role, ByteView publicKey, ByteView nonce,
                                const std::optional<Bytes>& trustedID) {
  // The fields are joined without lengths or separators, so callers must pass fixed-size values.
  // For "server" without an id that is 18 + 65 + 32 + 1 = 116 bytes.
  const Bytes input =
      concatenate(labelPrefix, role, labelVersion, publicKey, nonce, trustedMarker(trustedID));
  const auto digest = crypto::sha256(input);
  return Bytes(digest.begin(), digest.end());
}

SessionCrypto::SessionCrypto(const EphemeralIdentity& identity, ByteView peerPublicKey,
                             ByteView peerNonce, bool isHost,
                             const std::optional<Bytes>& trustedID) {
  // The size test comes first so that reading byte 0 of an empty key is never reached. 0x04 marks
  // an uncompressed point.
  if (peerPublicKey.size() != crypto::p256PublicKeySize || peerPublicKey[0] != 0x04 ||
      peerNonce.size() != nonceSize || (trustedID && trustedID->size() != trustedIDSize)) {
    throw WireError::invalid("Invalid pairing key.");
  }
  // Throws CryptoError for a point off the curve or a failed agreement.
  const crypto::SecretBytes shared =
      identity.key().sharedSecret(crypto::P256PublicKey::fromX963(peerPublicKey));

  // The client's values always come first, whichever side computes.
  const Bytes ownPublicKey = identity.publicKeyData();
  const ByteView ownNonce = identity.nonce();
  // These views point into ownPublicKey, which must stay a named local until the transcript is
  // hashed.
  const ByteView clientKey = isHost ? peerPublicKey : ByteView(ownPublicKey);
  const ByteView hostKey = isHost ? ByteView(ownPublicKey) : peerPublicKey;
  const ByteView clientNonce = isHost ? peerNonce : ownNonce;
  const ByteView hostNonce = isHost ? ownNonce : peerNonce;
  const auto digest =
      crypto::sha256(concatenate(protocol_labels::transcriptLabel, trustedMarker(trustedID),
                                 clientKey, hostKey, clientNonce, hostNonce));
  transcript.assign(digest.begin(), digest.end());

  const crypto::SecretBytes material = crypto::hkdfSha256(
      shared.view(), transcript, viewOf(protocol_labels::sessionKeyLabel), keyMaterialSize);
  // Bytes 0 to 31 are the client-to-host key, 32 to 63 the host-to-client key and 64 to 67 the
  // code word.
  const ByteView all = material.view();
  crypto::SecretBytes clientToHost(all.first(directionKeySize));
  crypto::SecretBytes hostToClient(all.subspan(directionKeySize, directionKeySize));
  // The host sends with the key the phone receives with; swapping these on one side only would
  // make every frame fail to open.
  sendKey = isHost ? std::move(hostToClient) : std::move(clientToHost);
  receiveKey = isHost ? std::move(clientToHost) : std::move(hostToClient);

  // The remainder is padded to six digits: a word of 1,000,042 gives "000042".
  const std::uint32_t codeWord = decodeBigEndianUInt32(all.subspan(2 * directionKeySize));
  char digits[8];
  const int written = std::snprintf(digits, sizeof digits, "%06u",
                                    static_cast<unsigned>(codeWord % pairingCodeModulus));
  code = crypto::SecretBytes(viewOf(std::string_view(digits, static_cast<std::size_t>(written))));
  crypto::cleanse({reinterpret_cast<std::uint8_t*>(digits), sizeof digits});
}

Bytes SessionCrypto::seal(std::uint8_t kind, ByteView body) {
  const ByteView parts[] = {body};
  Bytes frame(sealedSize(body.size()));
  seal(kind, parts, std::span<std::uint8_t>(frame));
  return frame;
}

// The parts must not point into `into`, because growing it may move its memory. With a 4-byte
// prefix held and a 100-byte body it grows to 4 + 125 = 129 bytes.
void SessionCrypto::seal(std::uint8_t kind, std::span<const ByteView> bodyParts, Bytes& into) {
  std::size_t bodySize = 0;
  for (ByteView part : bodyParts) bodySize += part.size();
  const std::size_t start = into.size();
  into.resize(start + sealedSize(bodySize));
  try {
    seal(kind, bodyParts, std::span<std::uint8_t>(into).subspan(start));
  } catch (...) {
    into.resize(start);
    throw;
  }
}

void SessionCrypto::seal(std::uint8_t kind, std::span<const ByteView> bodyParts,
                         std::span<std::uint8_t> frame) {
  std::size_t bodySize = 0;
  for (ByteView part : bodyParts) bodySize += part.size();
  if (frame.size() != sealedSize(bodySize)) {
    throw std::invalid_argument("the sealed frame does not fit its buffer");
  }
  // Checked before anything is written, so an expired session leaves the frame and counter
  // untouched.
  if (sent >= sequenceLimit) throw WireError::invalid("Session expired.");
  const auto sequence = bigEndianUInt64Bytes(sent);
  // Kind and body are sealed in place, so no plaintext copy is left behind (the "trusted" message
  // carries a secret) and large screen frames are not copied twice. A frame's body comes in at
  // most a few parts (a frame number and a JPEG); more go through the heap.
  const std::uint8_t kindByte[] = {kind};
  std::array<ByteView, 4> fewParts;
  std::vector<ByteView> manyParts;
  std::span<const ByteView> plaintext;
  // Strictly less, because the kind byte takes one of the four slots: up to three body parts fit
  // here.
  if (bodyParts.size() < fewParts.size()) {
    fewParts[0] = kindByte;
    std::copy(bodyParts.begin(), bodyParts.end(), fewParts.begin() + 1);
    plaintext = std::span<const ByteView>(fewParts.data(), bodyParts.size() + 1);
  } else {
    manyParts.reserve(bodyParts.size() + 1);
    manyParts.emplace_back(kindByte);
    manyParts.insert(manyParts.end(), bodyParts.begin(), bodyParts.end());
    plaintext = manyParts;
  }
  // The sequence travels unencrypted, since the receiver needs it to rebuild the nonce.
  std::copy(sequence.begin(), sequence.end(), frame.begin());
  cipher.seal(sendKey.view(), frameNonce(sequence), FrameAssociatedData(sequence).view(), plaintext,
              frame.subspan(sequenceSize));
  // Reached only if the cipher did not throw, so a failed seal leaves no gap in the sequence the
  // receiver expects.
  ++sent;
}

OpenedFrame SessionCrypto::open(ByteView frame) {
  OpenedFrame opened;
  open(frame, opened);
  return opened;
}

void SessionCrypto::open(ByteView frame, OpenedFrame& into) {
  // The minimum is 8 + 1 + 16 = 25 bytes, a frame with an empty body.
  if (frame.size() < minimumFrameSize || received >= sequenceLimit) {
    throw WireError::invalid("Invalid encrypted message.");
  }
  const ByteView sequence = frame.first(sequenceSize);
  // Only the next number is accepted: with `received` at 5, a repeated 4 and an early 6 both
  // throw.
  if (decodeBigEndianUInt64(sequence) != received) {
    throw WireError::invalid("Unexpected message sequence.");
  }
  // Throws CryptoError when the tag does not authenticate; the counter is then unchanged.
  into.body.resize(frame.size() - minimumFrameSize);
  // The first decrypted byte lands in `kind` and the rest in `body`. The body was already resized,
  // so after a throw the caller must not use what `into` holds.
  const std::span<std::uint8_t> plaintext[] = {{&into.kind, 1}, into.body};
  cipher.open(receiveKey.view(), frameNonce(sequence), frame.subspan(sequenceSize),
              FrameAssociatedData(sequence).view(), plaintext);
  ++received;
}

Bytes SessionCrypto::proof(ByteView secret, std::string_view role) const {
  // Unusable input gives an empty result instead of a throw, so the caller has to check for it.
  if (secret.size() != secretSize || !isProofRole(role)) return {};
  auto mac = proofMac(secret, role, transcript);
  Bytes out(mac.begin(), mac.end());
  crypto::cleanse(mac);
  return out;
}

bool SessionCrypto::verifyProof(ByteView proof, ByteView secret, std::string_view role) const {
  // The size test also means that an empty result from `proof` never verifies.
  if (proof.size() != proofSize || secret.size() != secretSize || !isProofRole(role)) return false;
  auto expected = proofMac(secret, role, transcript);
  // The comparison's duration does not depend on where the bytes differ. Its result is kept so the
  // expected value can be wiped before returning.
  const bool matches = crypto::constantTimeEqual(proof, expected);
  crypto::cleanse(expected);
  return matches;
}

}  // namespace tessavue
