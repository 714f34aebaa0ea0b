/*
 * Runs the phone's half of a two-round handshake, then seals and opens numbered frames with the
 * keys it yields. Each side first sends a hash of its public key and nonce and reveals both only
 * in the second round, so neither can pick its values after seeing the other's. The calls go
 * commitMessage, acceptHostCommit, helloMessage, acceptHostHello. The last one checks the stored
 * commitment and fills in the transcript hash, both keys and the pairing code, which sealing,
 * opening and the proofs depend on. Malformed or mismatched host input ends in an exception.
 */
#include "tests/phone/phone_session.hpp"

#include <cstdio>
#include <stdexcept>

#include "common/base64.hpp"
#include "common/big_endian.hpp"

namespace tessavue::phone {
namespace {

using nlohmann::json;

Bytes randomNonce() {
  Bytes nonce(32);
  if (!crypto::secureRandom(nonce)) throw std::runtime_error("no random bytes");
  return nonce;
}

Bytes decodeField(const json& message, const char* key, std::size_t size) {
  // Presence is tested first because operator[] on a const json must not be given a missing key.
  if (!message.contains(key) || !message[key].is_string()) {
    throw std::runtime_error(std::string("missing ") + key);
  }
  auto decoded = base64Decode(message[key].get<std::string>());
  // The exact size matters beyond validation: these fields are hashed back to back without length
  // prefixes, so fixed sizes keep their boundaries unambiguous.
  if (!decoded || decoded->size() != size) throw std::runtime_error(std::string("bad ") + key);
  return *decoded;
}

void expectType(const json& message, const char* type) {
  // value() throws on anything but an object, hence the order. Missing fields fall back to "" and
  // 0, which match no expected message.
  if (!message.is_object() || message.value("type", "") != type ||
      message.value("version", 0) != 2) {
    throw std::runtime_error(std::string("expected the host's ") + type);
  }
}

Bytes toBytes(const std::array<std::uint8_t, 32>& digest) {
  return Bytes(digest.begin(), digest.end());
}

}  // namespace

Bytes frame(ByteView body) {
  return concatenate(encodeBigEndianUInt32(static_cast<std::uint32_t>(body.size())), body);
}

std::optional<Bytes> FrameBuffer::next() {
  if (buffer.size() < 4) return std::nullopt;
  const std::size_t length = decodeBigEndianUInt32(buffer);
  // Checked before the body has arrived, so an oversized length fails at once instead of letting
  // the buffer grow towards it.
  if (length == 0 || length > maximumHostBodySize) {
    throw std::runtime_error("host sent a body length the phone refuses");
  }
  // The header stays buffered too, so a later call reads the same length again once more data is
  // appended.
  if (buffer.size() < 4 + length) return std::nullopt;
  Bytes body(buffer.begin() + 4, buffer.begin() + 4 + static_cast<std::ptrdiff_t>(length));
  buffer.erase(buffer.begin(), buffer.begin() + 4 + static_cast<std::ptrdiff_t>(length));
  return body;
}

PhoneSession::PhoneSession(std::string deviceName, std::optional<Bytes> trustedID)
    : PhoneSession(std::move(deviceName), std::move(trustedID), crypto::P256PrivateKey::generate(),
                   randomNonce()) {}

// Members are initialised in declaration order, so key must stay declared before ownPublicKey,
// which is computed from it.
PhoneSession::PhoneSession(std::string deviceName, std::optional<Bytes> trustedID,
                           crypto::P256PrivateKey privateKey, Bytes nonce)
    : name(std::move(deviceName)),
      claimedID(std::move(trustedID)),
      key(std::move(privateKey)),
      ownPublicKey(key.publicKeyX963()),
      ownNonce(std::move(nonce)) {}

// A lone 0x00 for no claim, or 0x01 and the identity. It enters both commitments and the
// transcript, so the two sides must agree on the claim.
Bytes PhoneSession::marker() const {
  if (!claimedID) return Bytes{0x00};
  return concatenate(Bytes{0x01}, *claimedID);
}

json PhoneSession::commitMessage() const {
  const Bytes commitment = toBytes(crypto::sha256(
      concatenate(bytesOf(labels::clientCommitment), ownPublicKey, ownNonce, marker())));
  json message = {{"type", "commit"},
                  {"version", 2},
                  {"deviceName", name},
                  {"commitment", base64Encode(commitment)}};
  if (claimedID) message["trustedId"] = base64Encode(*claimedID);
  return message;
}

void PhoneSession::acceptHostCommit(const json& reply) {
  expectType(reply, "commit");
  hostCommitmentBytes = decodeField(reply, "commitment", 32);
  if (!reply.contains("hostName") || !reply["hostName"].is_string()) {
    throw std::runtime_error("commit without hostName");
  }
  host = reply["hostName"].get<std::string>();
  if (claimedID) {
    if (decodeField(reply, "trustedId", 16) != *claimedID) {
      throw std::runtime_error("host echoed another identity");
    }
  } else if (reply.contains("trustedId")) {
    throw std::runtime_error("host echoed an identity the phone did not claim");
  }
}

json PhoneSession::helloMessage() const {
  return {{"type", "hello"},
          {"version", 2},
          {"publicKey", base64Encode(ownPublicKey)},
          {"nonce", base64Encode(ownNonce)}};
}

void PhoneSession::acceptHostHello(const json& reply) {
  expectType(reply, "hello");
  const Bytes hostKey = decodeField(reply, "publicKey", 65);
  const Bytes hostNonce = decodeField(reply, "nonce", 32);
  const Bytes expected = toBytes(
      crypto::sha256(concatenate(bytesOf(labels::hostCommitment), hostKey, hostNonce, marker())));
  // Must precede the derivation below: no key or code comes from a host key that differs from the
  // committed one.
  if (expected != hostCommitmentBytes) throw std::runtime_error("host commitment did not match");

  const auto peerKey = crypto::P256PublicKey::fromX963(hostKey);
  const auto shared = key.sharedSecret(peerKey);
  // Phone before host within each pair; the host has to hash the same order to reach the same
  // keys.
  transcriptHash = toBytes(crypto::sha256(concatenate(bytesOf(labels::transcript), marker(),
                                                      ownPublicKey, hostKey, ownNonce, hostNonce)));
  // 68 bytes are 32 for sending, 32 for receiving and 4 for the pairing code.
  const auto material =
      crypto::hkdfSha256(shared.view(), transcriptHash, viewOf(labels::sessionKey), 68);
  const auto bytes = material.view();
  sendKey = crypto::SecretBytes(Bytes(bytes.begin(), bytes.begin() + 32));
  receiveKey = crypto::SecretBytes(Bytes(bytes.begin() + 32, bytes.begin() + 64));
  const std::uint32_t word = decodeBigEndianUInt32(bytes.subspan(64, 4));
  char digits[8];
  // Zero-padded to six digits: a word of 3000042 gives "000042".
  std::snprintf(digits, sizeof digits, "%06u", word % 1000000u);
  pairingCode = digits;
  keysReady = true;
}

Bytes PhoneSession::seal(std::uint8_t kind, ByteView body) {
  // The first frame carries 0. The number also forms the GCM nonce, which must not repeat under
  // one key.
  const Bytes sequence = encodeBigEndianUInt64(sent++);
  const Bytes nonce = concatenate(Bytes(4, 0), sequence);
  const Bytes plaintext = concatenate(Bytes{kind}, body);
  const Bytes sealed = crypto::aes256GcmSeal(sendKey.view(), nonce, plaintext,
                                             concatenate(bytesOf(labels::message), sequence));
  return concatenate(sequence, sealed);
}

Opened PhoneSession::open(ByteView sealedFrame) {
  // 25 is 8 bytes of sequence, a 16-byte tag and at least the kind byte, so plaintext[0] below
  // exists.
  if (sealedFrame.size() < 25) throw std::runtime_error("short sealed frame");
  const ByteView sequence = sealedFrame.first(8);
  if (decodeBigEndianUInt64(sequence) != received) throw std::runtime_error("unexpected sequence");
  const Bytes nonce = concatenate(Bytes(4, 0), sequence);
  const Bytes plaintext = crypto::aes256GcmOpen(receiveKey.view(), nonce, sealedFrame.subspan(8),
                                                concatenate(bytesOf(labels::message), sequence));
  // Counted only after the tag has authenticated, so a rejected frame does not use up the number
  // the genuine one carries.
  ++received;
  return {plaintext[0], Bytes(plaintext.begin() + 1, plaintext.end())};
}

// Needs acceptHostHello first, as the transcript hash is empty until then. The label keeps this
// proof distinct from the host's over the same secret.
Bytes PhoneSession::clientProof(ByteView secret) const {
  return toBytes(
      crypto::hmacSha256(secret, concatenate(bytesOf(labels::clientProof), transcriptHash)));
}

bool PhoneSession::hostProofMatches(ByteView proof, ByteView secret) const {
  const auto expected =
      crypto::hmacSha256(secret, concatenate(bytesOf(labels::hostProof), transcriptHash));
  return crypto::constantTimeEqual(proof, expected);
}

}  // namespace tessavue::phone
