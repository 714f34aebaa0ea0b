#pragma once

// The phone's side of the session protocol, as docs/protocol.md describes it, for tests: handshake
// messages, key derivation, sealing and opening, proofs and framing. Written from the protocol
// document alone; it shares no code with the host's session classes, so a mistake made on both
// sides the same way would have to be made twice.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/bytes.hpp"
#include "platform/crypto.hpp"

namespace tessavue::phone {

// Labels and role words the phone must use byte for byte.
namespace labels {
inline constexpr std::string_view transcript = "Tessavue/transcript/v2";
inline constexpr std::string_view sessionKey = "Tessavue/session/v2";
inline constexpr std::string_view message = "Tessavue/v2";
inline constexpr std::string_view hostCommitment = "Tessavue/server/v2";
inline constexpr std::string_view clientCommitment = "Tessavue/client/v2";
inline constexpr std::string_view hostProof = "Tessavue/host-proof/v2";
inline constexpr std::string_view clientProof = "Tessavue/client-proof/v2";
}  // namespace labels

// The host's sealed bodies can be as large as a numbered screen frame.
inline constexpr std::size_t maximumHostBodySize = 8'388'600;

// 4-byte big-endian length, then the body.
Bytes frame(ByteView body);

// Splits the host's byte stream into bodies.
class FrameBuffer {
 public:
  void append(ByteView data) { buffer.insert(buffer.end(), data.begin(), data.end()); }
  // The next complete body; throws std::runtime_error on a length the phone would refuse.
  std::optional<Bytes> next();
  std::size_t buffered() const { return buffer.size(); }
  // Everything buffered, unframed (the media protocol's raw nonce comes before any frame).
  Bytes takeAll() { return std::exchange(buffer, {}); }

 private:
  Bytes buffer;
};

struct Opened {
  std::uint8_t kind = 0;
  Bytes body;
};

class PhoneSession {
 public:
  // A fresh key pair and nonce. `trustedID` (16 bytes) is the remembered identity to claim.
  explicit PhoneSession(std::string deviceName, std::optional<Bytes> trustedID = std::nullopt);
  // Fixed key and nonce, for reproducible byte streams (the fuzzer's seeds).
  PhoneSession(std::string deviceName, std::optional<Bytes> trustedID, crypto::P256PrivateKey key,
               Bytes nonce);

  // {"type":"commit","version":2,"deviceName":…,"commitment":…[,"trustedId":…]}
  nlohmann::json commitMessage() const;
  // Keeps the host's commitment and name; throws std::runtime_error when the reply is malformed or
  // does not echo the claimed identity.
  void acceptHostCommit(const nlohmann::json& reply);
  // {"type":"hello","version":2,"publicKey":…,"nonce":…}
  nlohmann::json helloMessage() const;
  // Checks the host's key against its commitment, then derives keys and code. Throws on mismatch.
  void acceptHostHello(const nlohmann::json& reply);

  Bytes seal(std::uint8_t kind, ByteView body);
  Bytes sealJSON(const nlohmann::json& message) { return seal(1, viewOf(message.dump())); }
  // Throws std::runtime_error on a wrong sequence or a tag that does not authenticate.
  Opened open(ByteView sealedFrame);

  // The phone's proof over this handshake with a remembered secret.
  Bytes clientProof(ByteView secret) const;
  bool hostProofMatches(ByteView proof, ByteView secret) const;

  bool hasKeys() const { return keysReady; }
  const std::string& code() const { return pairingCode; }
  const std::string& hostName() const { return host; }
  const Bytes& publicKey() const { return ownPublicKey; }
  const Bytes& nonce() const { return ownNonce; }
  const std::optional<Bytes>& trustedID() const { return claimedID; }
  std::uint64_t sendSequence() const { return sent; }
  std::uint64_t receiveSequence() const { return received; }
  // For tests of replayed and reordered frames.
  void setSendSequence(std::uint64_t sequence) { sent = sequence; }

 private:
  Bytes marker() const;

  std::string name;
  std::optional<Bytes> claimedID;
  crypto::P256PrivateKey key;
  Bytes ownPublicKey;
  Bytes ownNonce;
  Bytes hostCommitmentBytes;
  std::string host;
  bool keysReady = false;
  Bytes transcriptHash;
  crypto::SecretBytes sendKey;     // client to host
  crypto::SecretBytes receiveKey;  // host to client
  std::string pairingCode;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
};

}  // namespace tessavue::phone
