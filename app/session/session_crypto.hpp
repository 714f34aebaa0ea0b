#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "platform/crypto.hpp"

namespace tessavue {

// One connection attempt's key pair and nonce; generated fresh for every connection, never stored.
class EphemeralIdentity {
 public:
  // Throws WireError("Unable to generate a secure pairing session.") when the generator fails.
  static EphemeralIdentity create();

  // X9.63 uncompressed public key, always 65 bytes.
  Bytes publicKeyData() const;
  const Bytes& nonce() const { return nonceBytes; }
  // SessionCrypto::commitment over this identity's public key and nonce.
  Bytes commitment(std::string_view role, const std::optional<Bytes>& trustedID) const;

  const crypto::P256PrivateKey& key() const { return privateKey; }

  // For known-answer tests only: a fixed key and nonce.
  static EphemeralIdentity fromParts(crypto::P256PrivateKey key, Bytes nonce);

 private:
  EphemeralIdentity(crypto::P256PrivateKey key, Bytes nonce);
  crypto::P256PrivateKey privateKey;
  Bytes nonceBytes;
};

// The result of opening a sealed frame.
struct OpenedFrame {
  std::uint8_t kind = 0;
  Bytes body;
};

// Keys, code and counters of one connection after the key agreement.
class SessionCrypto {
 public:
  // Bytes a sealed frame adds to its body: sequence, kind and tag.
  static constexpr std::size_t overhead = 8 + 1 + 16;

  // SHA-256(commitment label for `role` ‖ publicKey ‖ nonce ‖ trusted marker). Checks no lengths.
  static Bytes commitment(std::string_view role, ByteView publicKey, ByteView nonce,
                          const std::optional<Bytes>& trustedID);
  // 0x01 ‖ id with a remembered phone's id, else the single byte 0x00.
  static Bytes trustedMarker(const std::optional<Bytes>& trustedID);

  // Throws WireError("Invalid pairing key.") for malformed inputs and crypto::CryptoError when the
  // peer key is not on the curve or the agreement fails.
  SessionCrypto(const EphemeralIdentity& identity, ByteView peerPublicKey, ByteView peerNonce,
                bool isHost, const std::optional<Bytes>& trustedID);

  // The size of the sealed frame of a body of `bodySize` bytes.
  static constexpr std::size_t sealedSize(std::size_t bodySize) { return overhead + bodySize; }

  // Throws WireError("Session expired.") once 2^63 - 1 frames were sealed.
  Bytes seal(std::uint8_t kind, ByteView body);
  // The same for a body given in parts, appended to `into` after what it holds (a length prefix,
  // say): a sender that keeps its buffer seals a large frame without mapping fresh memory. On a
  // throw `into` is as it was.
  void seal(std::uint8_t kind, std::span<const ByteView> bodyParts, Bytes& into);
  // The same into `frame`, which must be exactly sealedSize of the body: every byte is written, so
  // memory that held an earlier message needs no clearing first and keeps none of it. Throws
  // std::invalid_argument for another size.
  void seal(std::uint8_t kind, std::span<const ByteView> bodyParts, std::span<std::uint8_t> frame);
  // Throws WireError for a short frame or a wrong sequence, crypto::CryptoError when the tag does
  // not authenticate; the counters change only on success.
  OpenedFrame open(ByteView frame);
  // The same into `into`, whose body's memory is reused.
  void open(ByteView frame, OpenedFrame& into);

  // HMAC-SHA256(secret, proof label for `role` ‖ transcript hash), or empty for unusable inputs.
  Bytes proof(ByteView secret, std::string_view role) const;
  bool verifyProof(ByteView proof, ByteView secret, std::string_view role) const;

  std::string pairingCode() const { return std::string(code.view().begin(), code.view().end()); }
  const Bytes& transcriptHash() const { return transcript; }
  std::uint64_t sendSequence() const { return sent; }
  std::uint64_t receiveSequence() const { return received; }

  // Test seam: move the counters close to their limits without sealing 2^63 frames.
  void setSequencesForTesting(std::uint64_t send, std::uint64_t receive) {
    sent = send;
    received = receive;
  }

 private:
  crypto::SecretBytes code;  // the six digits
  Bytes transcript;
  crypto::SecretBytes sendKey;
  crypto::SecretBytes receiveKey;
  // Made once for every frame the connection seals and opens; it keeps no key between frames.
  crypto::AesGcmContext cipher;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
};

}  // namespace tessavue
