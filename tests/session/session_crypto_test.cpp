/*
 * Checks the session's key agreement, sealed frames and proofs, first against precomputed vectors
 * and then between a host and a client built from each other's public values. A frame goes from
 * one side's `seal` to the other's `open`, and each side keeps a send and a receive counter that
 * must stay in step with its peer, so the order of calls within a test matters. Broken protocol
 * rules surface as a `WireError` with a fixed sentence, failures of the cipher or of point parsing
 * as a `CryptoError`. The last test looks for key material in the core of a child process.
 */
#include "app/session/session_crypto.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/session/protocol_labels.hpp"
#include "app/session/wire_error.hpp"
#include "common/big_endian.hpp"
#include "tests/platform/crypto_hex.hpp"
#include "tests/support/core_dump.hpp"

namespace tessavue {
namespace {

using tessavue::testing::fromHex;
using tessavue::testing::toHex;

// The highest sequence a frame may carry, 2^63 - 2. Sealing it moves the counter to 2^63 - 1,
// where `seal` and `open` both refuse to go on.
constexpr std::uint64_t lastSealable = (std::uint64_t{1} << 63) - 2;
const std::string hostCommitmentRole(protocol_labels::hostCommitmentRole);
const std::string clientCommitmentRole(protocol_labels::clientCommitmentRole);
const std::string hostProofRole(protocol_labels::hostProofRole);
const std::string clientProofRole(protocol_labels::clientProofRole);

// Runs `action` and returns the WireError's sentence, or a note saying what happened instead.
std::string wireErrorOf(const std::function<void()>& action) {
  // A `WireError` is told apart by its sentence, a `CryptoError` only by its type. Any other
  // exception passes through and fails the test.
  try {
    action();
  } catch (const WireError& error) {
    return error.what();
  } catch (const crypto::CryptoError&) {
    return "<CryptoError>";
  }
  return "<no error>";
}

// A host and a client session over fresh identities, as after a real key agreement.
struct SessionPair {
  // Both sides get the same trusted identifier; the boolean tells a session whether it is the
  // host, which decides the direction each key serves.
  explicit SessionPair(const std::optional<Bytes>& trustedID = std::nullopt)
      : hostIdentity(EphemeralIdentity::create()),
        clientIdentity(EphemeralIdentity::create()),
        host(hostIdentity, clientIdentity.publicKeyData(), clientIdentity.nonce(), true, trustedID),
        client(clientIdentity, hostIdentity.publicKeyData(), hostIdentity.nonce(), false,
               trustedID) {}
  // The identities must stay declared before the sessions: members are initialised in declaration
  // order, and each session reads both identities.
  EphemeralIdentity hostIdentity;
  EphemeralIdentity clientIdentity;
  SessionCrypto host;
  SessionCrypto client;
};

// ---- known answers from an independent implementation (scripts/crypto_vectors.py) ----

nlohmann::json loadVectors() {
  std::ifstream file(TESSAVUE_CRYPTO_VECTORS);
  // `ASSERT_TRUE` cannot be used in a function that returns a value. With an unreadable file the
  // parse below throws, so the test stops there anyway.
  EXPECT_TRUE(file) << "cannot read " << TESSAVUE_CRYPTO_VECTORS;
  return nlohmann::json::parse(file);
}

std::optional<Bytes> optionalHex(const nlohmann::json& value) {
  // Null means that no identifier is remembered. That differs from an empty identifier, which a
  // session refuses.
  if (value.is_null()) return std::nullopt;
  return fromHex(value.get<std::string>());
}

// `side` is "host" or "client" and selects fields such as `hostScalar` and `hostNonce`. Fixed
// parts in place of `create()` make the derived values repeatable.
EphemeralIdentity identityOf(const nlohmann::json& c, const std::string& side) {
  return EphemeralIdentity::fromParts(
      crypto::P256PrivateKey::fromScalar(fromHex(c[side + "Scalar"].get<std::string>())),
      fromHex(c[side + "Nonce"].get<std::string>()));
}

// Seals every listed frame with `sender` and opens it with `receiver`, each at its sequence.
void checkFrames(const nlohmann::json& frames, SessionCrypto& sender, SessionCrypto& receiver) {
  for (const auto& frame : frames) {
    const std::uint64_t sequence = std::stoull(frame["sequence"].get<std::string>());
    const auto kind = frame["kind"].get<std::uint8_t>();
    const Bytes body = fromHex(frame["body"].get<std::string>());
    const std::string sealed = frame["sealed"].get<std::string>();
    // The call sets both counters, send first and receive second, so the one not under test is
    // passed back unchanged.
    sender.setSequencesForTesting(sequence, sender.receiveSequence());
    // The sealed bytes can be compared exactly because key, sequence, kind and body determine them
    // completely; nothing random goes into a frame.
    EXPECT_EQ(toHex(sender.seal(kind, body)), sealed) << "sequence " << sequence;
    EXPECT_EQ(sender.sendSequence(), sequence + 1);
    receiver.setSequencesForTesting(receiver.sendSequence(), sequence);
    const OpenedFrame opened = receiver.open(fromHex(sealed));
    EXPECT_EQ(opened.kind, kind);
    EXPECT_EQ(opened.body, body);
    EXPECT_EQ(receiver.receiveSequence(), sequence + 1);

    // The same frame sealed after a prefix into a kept buffer that held a larger frame before,
    // and opened into a kept result whose body was longer: the same bytes, nothing left over.
    sender.setSequencesForTesting(sequence, sender.receiveSequence());
    // Shrinking a vector keeps its capacity, so sealing appends into memory that was filled with
    // 0xEE before. The three bytes that remain are the prefix.
    Bytes kept(4096, 0xEE);
    kept.resize(3);
    // Rounds down: a body of 5 bytes is split into 2 and 3, and one of a single byte into an empty
    // part and 1. The split must not show in the sealed result.
    const std::size_t half = body.size() / 2;
    const ByteView parts[] = {ByteView(body).first(half), ByteView(body).subspan(half)};
    sender.seal(kind, parts, kept);
    EXPECT_EQ(toHex(ByteView(kept).subspan(3)), sealed) << "sequence " << sequence;
    EXPECT_EQ(toHex(ByteView(kept).first(3)), "eeeeee");
    // And into exactly its own size of memory that held something else: every byte is written.
    sender.setSequencesForTesting(sequence, sender.receiveSequence());
    // The span form writes in place and accepts only a span of exactly the sealed size.
    Bytes exact(SessionCrypto::sealedSize(body.size()), 0xEE);
    sender.seal(kind, parts, std::span<std::uint8_t>(exact));
    EXPECT_EQ(toHex(exact), sealed) << "sequence " << sequence;
    // The first `open` moved this counter on, so without setting it back the same frame would be
    // refused as a replay.
    receiver.setSequencesForTesting(receiver.sendSequence(), sequence);
    // Starts with another kind and a body 100 bytes too long, so a result that was only partly
    // overwritten would not compare equal.
    OpenedFrame reused{0x7F, Bytes(body.size() + 100, 0xEE)};
    receiver.open(fromHex(sealed), reused);
    EXPECT_EQ(reused.kind, kind);
    EXPECT_EQ(reused.body, body);
  }
}

TEST(SessionCryptoKnownAnswers, MatchesIndependentImplementation) {
  const nlohmann::json vectors = loadVectors();
  // Guards against a vector file with few or no cases, with which the loop would pass without
  // checking much.
  ASSERT_GE(vectors["cases"].size(), 4u);
  // A code such as 012345 must keep its zero. Formatting it as a plain number would give five
  // digits, and only a vector with such a code shows the difference.
  bool sawLeadingZero = false;
  for (const auto& c : vectors["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto trustedID = optionalHex(c["trustedId"]);
    const EphemeralIdentity hostIdentity = identityOf(c, "host");
    const EphemeralIdentity clientIdentity = identityOf(c, "client");
    EXPECT_EQ(toHex(hostIdentity.publicKeyData()), c["hostPublicKey"]);
    EXPECT_EQ(toHex(clientIdentity.publicKeyData()), c["clientPublicKey"]);
    EXPECT_EQ(toHex(SessionCrypto::trustedMarker(trustedID)), c["trustedMarker"]);
    EXPECT_EQ(toHex(hostIdentity.commitment(hostCommitmentRole, trustedID)), c["hostCommitment"]);
    // Computed from the revealed public key and nonce alone, which is how the other side can check
    // a commitment without the private key.
    EXPECT_EQ(toHex(SessionCrypto::commitment(clientCommitmentRole, clientIdentity.publicKeyData(),
                                              clientIdentity.nonce(), trustedID)),
              c["clientCommitment"]);

    SessionCrypto host(hostIdentity, clientIdentity.publicKeyData(), clientIdentity.nonce(), true,
                       trustedID);
    SessionCrypto client(clientIdentity, hostIdentity.publicKeyData(), hostIdentity.nonce(), false,
                         trustedID);
    // One expected value for both sides: the transcript must not depend on which role computes it.
    for (const SessionCrypto* side : {&host, &client}) {
      EXPECT_EQ(toHex(side->transcriptHash()), c["transcriptHash"]);
      EXPECT_EQ(side->pairingCode(), c["pairingCode"]);
    }
    sawLeadingZero |= c["pairingCode"].get<std::string>()[0] == '0';

    // The frames pin all 64 key bytes: each direction key seals and opens exactly as expected.
    checkFrames(c["hostFrames"], host, client);
    checkFrames(c["clientFrames"], client, host);

    const Bytes secret = fromHex(c["secret"].get<std::string>());
    EXPECT_EQ(toHex(host.proof(secret, hostProofRole)), c["hostProof"]);
    EXPECT_EQ(toHex(client.proof(secret, clientProofRole)), c["clientProof"]);
    // The proofs are checked crosswise, each by the side that did not make it and under the
    // maker's role.
    EXPECT_TRUE(
        client.verifyProof(fromHex(c["hostProof"].get<std::string>()), secret, hostProofRole));
    EXPECT_TRUE(
        host.verifyProof(fromHex(c["clientProof"].get<std::string>()), secret, clientProofRole));
  }
  EXPECT_TRUE(sawLeadingZero) << "the vectors should hold a code with a leading zero";
}

// ---- two sides built from each other's identities ----

TEST(SessionCryptoAgreement, BothSidesDeriveTheSameSessionAndTalk) {
  // Covers first pairing, with no identifier, and a remembered phone with the required 16 bytes.
  for (const auto& trustedID : {std::optional<Bytes>{}, std::optional<Bytes>(Bytes(16, 0x5a))}) {
    SCOPED_TRACE(trustedID ? "remembered" : "pairing");
    SessionPair pair(trustedID);
    EXPECT_EQ(pair.host.transcriptHash(), pair.client.transcriptHash());
    EXPECT_EQ(pair.host.transcriptHash().size(), 32u);
    EXPECT_EQ(pair.host.pairingCode(), pair.client.pairingCode());
    ASSERT_EQ(pair.host.pairingCode().size(), 6u);
    EXPECT_EQ(pair.host.pairingCode().find_first_not_of("0123456789"), std::string::npos);

    // Several frames each way, interleaved, with empty, short and large bodies.
    const std::vector<Bytes> bodies = {{}, bytesOf("{\"type\":\"move\"}"), Bytes(70000, 0xc3)};
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      const Bytes down = pair.host.seal(static_cast<std::uint8_t>(i + 1), bodies[i]);
      // The sequence travels in clear as the first eight bytes, and the host has sealed one frame
      // per earlier round, so round `i` carries `i`.
      EXPECT_EQ(decodeBigEndianUInt64(down), i);
      // Eight bytes of sequence, one of kind, the body and a 16-byte tag: the body of 70000 bytes
      // becomes a frame of 70025.
      EXPECT_EQ(down.size(), 8 + 1 + bodies[i].size() + 16);
      const OpenedFrame atClient = pair.client.open(down);
      EXPECT_EQ(atClient.kind, i + 1);
      EXPECT_EQ(atClient.body, bodies[i]);
      // The client's frame has the same sequence number as the host's in this round. That is
      // accepted because the directions have their own counters and keys.
      const OpenedFrame atHost = pair.host.open(pair.client.seal(9, bodies[i]));
      EXPECT_EQ(atHost.kind, 9);
      EXPECT_EQ(atHost.body, bodies[i]);
    }
    EXPECT_EQ(pair.host.sendSequence(), bodies.size());
    EXPECT_EQ(pair.host.receiveSequence(), bodies.size());
  }
}

TEST(SessionCryptoAgreement, ChangingAnyBoundInputSeparatesTheSides) {
  const EphemeralIdentity host = EphemeralIdentity::create();
  const EphemeralIdentity client = EphemeralIdentity::create();
  const EphemeralIdentity stranger = EphemeralIdentity::create();
  const std::optional<Bytes> trustedID = Bytes(16, 0x21);
  Bytes otherNonce = client.nonce();
  // One changed bit is enough to show that the value is bound.
  otherNonce[31] ^= 0x01;
  Bytes otherID = *trustedID;
  otherID[0] ^= 0x80;
  struct Case {
    std::string name;
    Bytes clientKeySeenByHost;
    Bytes clientNonceSeenByHost;
    std::optional<Bytes> trustedIDAtHost;
  };
  // The client keeps the true values throughout; each row changes one thing in what the host
  // believes.
  const std::vector<Case> cases = {
      {"trusted identifier byte", client.publicKeyData(), client.nonce(), otherID},
      {"trusted marker absent", client.publicKeyData(), client.nonce(), std::nullopt},
      {"client key", stranger.publicKeyData(), client.nonce(), trustedID},
      {"client nonce", client.publicKeyData(), otherNonce, trustedID},
  };
  SessionCrypto clientSide(client, host.publicKeyData(), host.nonce(), false, trustedID);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionCrypto hostSide(host, c.clientKeySeenByHost, c.clientNonceSeenByHost, true,
                           c.trustedIDAtHost);
    EXPECT_NE(hostSide.transcriptHash(), clientSide.transcriptHash());
    // The code is only six digits: a collision is possible in principle but not for these inputs.
    EXPECT_NE(hostSide.pairingCode(), clientSide.pairingCode());
    const Bytes frame = hostSide.seal(1, bytesOf("{}"));
    // A new session expects sequence 0, which is what the host's first frame carries. The frame
    // therefore passes the length and sequence checks and fails in the cipher, which shows that
    // the keys differ.
    SessionCrypto fresh(client, host.publicKeyData(), host.nonce(), false, trustedID);
    EXPECT_THROW(fresh.open(frame), crypto::CryptoError);
  }
}

// ---- sealed frame rules ----

TEST(SessionCryptoFrames, FirstFrameUsesSequenceZeroAndKindOnlyFramesOpen) {
  SessionPair pair;
  const Bytes frame = pair.host.seal(7, {});
  // The smallest possible frame: 8 + 1 + 0 + 16 = 25 bytes.
  ASSERT_EQ(frame.size(), 25u);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 8), Bytes(8, 0));
  const OpenedFrame opened = pair.client.open(frame);
  EXPECT_EQ(opened.kind, 7);
  EXPECT_TRUE(opened.body.empty());
}

TEST(SessionCryptoFrames, RefusedFramesLeaveTheCountersAlone) {
  SessionPair pair;
  // These two carry sequences 0 and 1. The client has opened nothing yet, so it expects 0.
  const Bytes first = pair.host.seal(1, bytesOf("first"));
  const Bytes second = pair.host.seal(1, bytesOf("second"));
  // Takes its bytes by value, so `first` stays intact for the genuine `open` at the end.
  auto flipped = [](Bytes bytes, std::size_t index) {
    bytes[index] ^= 0x40;
    return bytes;
  };
  struct Case {
    std::string name;
    Bytes frame;
    std::string error;
  };
  const std::string invalid = "Invalid encrypted message.";
  const std::string sequence = "Unexpected message sequence.";
  // The expected errors also fix the order of the checks: length, then sequence, then cipher.
  // Cutting one byte off `first` leaves 29 of its 30 bytes, still above the minimum of 25, so the
  // cipher refuses it and not the length check. Flipping byte 7 turns sequence 0 into 64.
  const std::vector<Case> cases = {
      {"empty", {}, invalid},
      {"24 bytes", Bytes(first.begin(), first.begin() + 24), invalid},
      {"skipped ahead", second, sequence},
      {"sequence byte changed", flipped(first, 7), sequence},
      {"ciphertext byte changed", flipped(first, 8), "<CryptoError>"},
      {"tag byte changed", flipped(first, first.size() - 1), "<CryptoError>"},
      {"one byte cut off", Bytes(first.begin(), first.end() - 1), "<CryptoError>"},
      // Sealed with the receiver's own send key at the expected sequence.
      {"wrong direction", pair.client.seal(1, bytesOf("first")), "<CryptoError>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wireErrorOf([&] { pair.client.open(c.frame); }), c.error) << c.name;
    // The counter moves only after a frame has been authenticated. If a refused frame advanced it,
    // the next genuine one would arrive with an unexpected sequence and the session could not
    // continue.
    EXPECT_EQ(pair.client.receiveSequence(), 0u) << c.name;
  }
  // The genuine frames still open in order after every refusal; a replay does not.
  EXPECT_EQ(stringOf(pair.client.open(first).body), "first");
  // The client now expects 1, so the frame with sequence 0 is refused before it reaches the
  // cipher.
  EXPECT_EQ(wireErrorOf([&] { pair.client.open(first); }), sequence);
  EXPECT_EQ(stringOf(pair.client.open(second).body), "second");
}

TEST(SessionCryptoFrames, AFrameThatDoesNotFitItsMemoryIsNotSealed) {
  SessionPair pair;
  const Bytes body = bytesOf("frame");
  const ByteView parts[] = {body};
  // One byte too few and one too many: spare room is refused as well, since the caller could not
  // tell where the frame ends.
  for (const std::size_t size :
       {SessionCrypto::sealedSize(body.size()) - 1, SessionCrypto::sealedSize(body.size()) + 1}) {
    Bytes frame(size, 0xEE);
    EXPECT_THROW(pair.host.seal(1, parts, std::span<std::uint8_t>(frame)), std::invalid_argument);
    // The size is checked before anything is written, so the memory keeps its old content.
    EXPECT_EQ(frame, Bytes(size, 0xEE));
  }
  // No sequence number was used up: the next frame is still the first.
  EXPECT_EQ(pair.host.sendSequence(), 0u);
  // The client expects sequence 0, so this opens only if the two refused calls left the host's
  // counter alone.
  EXPECT_EQ(pair.client.open(pair.host.seal(1, body)).body, body);
}

TEST(SessionCryptoFrames, SequenceLimits) {
  SessionPair pair;
  // Arguments are send, then receive. The host's next send and the client's next receive are
  // placed on the same last usable number.
  pair.host.setSequencesForTesting(lastSealable, 0);
  pair.client.setSequencesForTesting(0, lastSealable);
  const Bytes last = pair.host.seal(1, bytesOf("last"));
  EXPECT_EQ(decodeBigEndianUInt64(last), lastSealable);
  EXPECT_EQ(pair.host.sendSequence(), lastSealable + 1);
  EXPECT_EQ(wireErrorOf([&] { pair.host.seal(1, {}); }), "Session expired.");
  // The refusal leaves the counter at the limit, so a repeated attempt is refused too.
  EXPECT_EQ(pair.host.sendSequence(), lastSealable + 1);
  // The largest 64-bit value lies far beyond the limit, so a check for equality with the limit
  // would miss it, and adding one would wrap round to 0.
  pair.host.setSequencesForTesting(std::numeric_limits<std::uint64_t>::max(), 0);
  EXPECT_EQ(wireErrorOf([&] { pair.host.seal(1, {}); }), "Session expired.");

  EXPECT_EQ(stringOf(pair.client.open(last).body), "last");
  EXPECT_EQ(pair.client.receiveSequence(), lastSealable + 1);
  // At the limit even a well-formed frame is refused before its sequence is looked at.
  Bytes beyond = last;
  // Gives the frame exactly the number the client's counter stands at. Its sequence would match,
  // so the refusal can come only from the limit.
  const Bytes limit = encodeBigEndianUInt64(lastSealable + 1);
  std::copy(limit.begin(), limit.end(), beyond.begin());
  EXPECT_EQ(wireErrorOf([&] { pair.client.open(beyond); }), "Invalid encrypted message.");
  EXPECT_EQ(pair.client.receiveSequence(), lastSealable + 1);
}

// ---- set-up input checks ----

TEST(SessionCryptoSetUp, RefusesMalformedPeerValues) {
  const EphemeralIdentity own = EphemeralIdentity::create();
  const EphemeralIdentity peer = EphemeralIdentity::create();
  const Bytes key = peer.publicKeyData();
  const Bytes nonce = peer.nonce();
  Bytes offCurve = key;
  // Changes the last byte of the Y coordinate. The size and the 0x04 prefix stay right, so only
  // parsing the point can notice it.
  offCurve.back() ^= 0x01;
  // Has the right length and prefix, but the coordinates (0, 0) do not satisfy the curve equation
  // of P-256.
  Bytes zeroPoint(65, 0);
  zeroPoint[0] = 0x04;
  Bytes compressedPrefix = key;
  // Keeps all 65 bytes and changes only the prefix, so the prefix itself must be checked and not
  // just the length.
  compressedPrefix[0] = 0x02;
  const std::string invalidKey = "Invalid pairing key.";
  struct Case {
    std::string name;
    Bytes key;
    Bytes nonce;
    std::optional<Bytes> trustedID;
    std::string error;
  };
  // Wrong sizes and prefixes give the `WireError` sentence, while values of the right shape that
  // are no curve point give a `CryptoError`. The row with both faults shows which check comes
  // first.
  const std::vector<Case> cases = {
      {"empty key", {}, nonce, std::nullopt, invalidKey},
      {"64-byte key", Bytes(key.begin(), key.end() - 1), nonce, std::nullopt, invalidKey},
      {"66-byte key", concatenate(key, Bytes{0}), nonce, std::nullopt, invalidKey},
      {"compressed prefix", compressedPrefix, nonce, std::nullopt, invalidKey},
      {"31-byte nonce", key, Bytes(31, 1), std::nullopt, invalidKey},
      {"33-byte nonce", key, Bytes(33, 1), std::nullopt, invalidKey},
      {"empty trusted identifier", key, nonce, Bytes{}, invalidKey},
      {"15-byte trusted identifier", key, nonce, Bytes(15, 1), invalidKey},
      {"17-byte trusted identifier", key, nonce, Bytes(17, 1), invalidKey},
      // Sizes are checked before the point is parsed.
      {"off the curve with a short nonce", offCurve, Bytes(8, 1), std::nullopt, invalidKey},
      {"off the curve", offCurve, nonce, std::nullopt, "<CryptoError>"},
      {"all-zero point", zeroPoint, nonce, Bytes(16, 1), "<CryptoError>"},
  };
  for (const auto& c : cases) {
    // Host and client must refuse the same values with the same error, as either can receive them
    // from its peer.
    for (bool isHost : {true, false}) {
      EXPECT_EQ(wireErrorOf([&] { SessionCrypto(own, c.key, c.nonce, isHost, c.trustedID); }),
                c.error)
          << c.name << (isHost ? " (host)" : " (client)");
    }
  }
}

TEST(SessionCryptoSetUp, IdentitiesAreFreshAndCommitToTheirValues) {
  const EphemeralIdentity a = EphemeralIdentity::create();
  const EphemeralIdentity b = EphemeralIdentity::create();
  // An uncompressed P-256 point: the prefix 0x04 and two coordinates of 32 bytes, 1 + 32 + 32 =
  // 65.
  EXPECT_EQ(a.publicKeyData().size(), 65u);
  EXPECT_EQ(a.publicKeyData()[0], 0x04);
  EXPECT_EQ(a.nonce().size(), 32u);
  EXPECT_NE(a.publicKeyData(), b.publicKeyData());
  EXPECT_NE(a.nonce(), b.nonce());

  const std::optional<Bytes> id = Bytes(16, 3);
  const Bytes commitment = a.commitment(hostCommitmentRole, id);
  EXPECT_EQ(commitment.size(), 32u);
  EXPECT_EQ(commitment,
            SessionCrypto::commitment(hostCommitmentRole, a.publicKeyData(), a.nonce(), id));
  // Role, marker and revealed values are all bound.
  EXPECT_NE(commitment, a.commitment(clientCommitmentRole, id));
  // A missing identifier is bound too, so a commitment made for a remembered phone does not fit a
  // first pairing.
  EXPECT_NE(commitment, a.commitment(hostCommitmentRole, std::nullopt));
  EXPECT_NE(commitment,
            SessionCrypto::commitment(hostCommitmentRole, b.publicKeyData(), a.nonce(), id));
  EXPECT_NE(commitment,
            SessionCrypto::commitment(hostCommitmentRole, a.publicKeyData(), b.nonce(), id));
  // The commitment checks no lengths: any role text and odd sizes still give a digest.
  EXPECT_EQ(SessionCrypto::commitment("", {}, {}, Bytes(3, 0)).size(), 32u);
}

// ---- proofs ----

TEST(SessionCryptoProofs, OnlyTheRightSecretRoleAndSizeVerify) {
  SessionPair pair(Bytes(16, 9));
  const Bytes secret(32, 0x42);
  const Bytes hostProof = pair.host.proof(secret, hostProofRole);
  const Bytes clientProof = pair.client.proof(secret, clientProofRole);
  ASSERT_EQ(hostProof.size(), 32u);
  // The role goes into the proof. With the same secret and session the two sides still produce
  // different values, so neither can pass off the other's proof as its own.
  EXPECT_NE(hostProof, clientProof);
  EXPECT_TRUE(pair.client.verifyProof(hostProof, secret, hostProofRole));
  EXPECT_TRUE(pair.host.verifyProof(clientProof, secret, clientProofRole));

  Bytes flipped = clientProof;
  // Only one bit in the middle of the 32 bytes changes, so a comparison that looked at just the
  // start or the end would miss it.
  flipped[17] ^= 0x01;
  Bytes otherSecret = secret;
  otherSecret[0] ^= 0x01;
  struct Case {
    std::string name;
    Bytes proof;
    Bytes secret;
    std::string role;
  };
  // Rows with a wrong size, secret or role must come back as false, not as an exception. The empty
  // proof matters because `proof` itself returns empty bytes for unusable input: comparing two
  // empty results must not count as a match.
  const std::vector<Case> cases = {
      {"host's own proof under the client role", hostProof, secret, clientProofRole},
      {"flipped bit", flipped, secret, clientProofRole},
      {"other secret", clientProof, otherSecret, clientProofRole},
      {"31-byte proof", Bytes(clientProof.begin(), clientProof.end() - 1), secret, clientProofRole},
      {"33-byte proof", concatenate(clientProof, Bytes{0}), secret, clientProofRole},
      {"empty proof", {}, secret, clientProofRole},
      {"31-byte secret", clientProof, Bytes(31, 0x42), clientProofRole},
      {"33-byte secret", clientProof, Bytes(33, 0x42), clientProofRole},
      {"commitment role word", hostProof, secret, hostCommitmentRole},
      {"upper-case role", clientProof, secret, "Client"},
      {"empty role", clientProof, secret, ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(pair.host.verifyProof(c.proof, c.secret, c.role)) << c.name;
  }

  // Unusable inputs give no proof at all.
  for (const auto& [badSecret, role] :
       std::vector<std::pair<Bytes, std::string>>{{Bytes{}, hostProofRole},
                                                  {Bytes(31, 1), hostProofRole},
                                                  {Bytes(33, 1), clientProofRole},
                                                  {secret, hostCommitmentRole},
                                                  {secret, "host "},
                                                  {secret, ""}}) {
    // Callers recognise failure by the empty result. A secret must have exactly 32 bytes and the
    // role must be one of the two proof roles, matched exactly: "host " with its trailing space is
    // refused.
    EXPECT_TRUE(pair.host.proof(badSecret, role).empty())
        << badSecret.size() << " '" << role << "'";
  }
}

// ---- what a core of the program holds ----

// The first known-answer case, written out here: a child that read the vector file would hold its
// key material and code among its freed memory.
constexpr const char* coreHostScalar =
    "64479fc651c226f614a84bd4c45ad4f6815d9b98b8e977f7b56e9349664c1699";
// The program itself contains these values as hexadecimal text. The searches below look for raw
// bytes, so that text is not taken for a leaked key.
constexpr const char* coreClientScalar =
    "64b371cc69bba109d23f0c335a67ebc85c34f4c61959f561d4d43fae5535561c";
constexpr const char* coreHostNonce =
    "d116041e46fa31d09eeacb0b6a9f7132b100c3a8ad8618f1e1a31dfb8b3f4779";
constexpr const char* coreClientNonce =
    "ee00b43f02ff00daee19e97ae4b565424023259f22e7d863598a7271c9f6922b";

TEST(SessionCryptoMemory, KeysAndCodeStayOutOfACore) {
  // The owners live outside the lambda so that the host identity and both sessions are not
  // destroyed when it returns. The core then shows a connection still in use, not one already
  // cleaned up.
  std::unique_ptr<EphemeralIdentity> hostIdentity;
  std::unique_ptr<SessionCrypto> host;
  std::unique_ptr<SessionCrypto> client;
  const auto core = testing::coreAfter([&] {
    hostIdentity = std::make_unique<EphemeralIdentity>(EphemeralIdentity::fromParts(
        crypto::P256PrivateKey::fromScalar(fromHex(coreHostScalar)), fromHex(coreHostNonce)));
    // Local on purpose: it is destroyed at the end of the lambda, while the client session built
    // from it lives on.
    const auto clientIdentity = EphemeralIdentity::fromParts(
        crypto::P256PrivateKey::fromScalar(fromHex(coreClientScalar)), fromHex(coreClientNonce));
    host = std::make_unique<SessionCrypto>(*hostIdentity, clientIdentity.publicKeyData(),
                                           clientIdentity.nonce(), true, std::nullopt);
    client = std::make_unique<SessionCrypto>(clientIdentity, hostIdentity->publicKeyData(),
                                             hostIdentity->nonce(), false, std::nullopt);
    // A connection in use: a frame each way.
    client->open(host->seal(1, bytesOf(R"({"type":"approved"})")));
    host->open(client->seal(1, bytesOf(R"({"type":"ping"})")));
  });
  // Without a core there is nothing to search, and passing would claim a result that was never
  // tested.
  if (!core) GTEST_SKIP() << "this machine writes no core file for the test's child";
  ASSERT_FALSE(core->empty());

  // Loaded only now, after the core was taken, so the expected keys and code from the file cannot
  // be what the search finds.
  const nlohmann::json vectors = loadVectors();
  const auto& c = vectors["cases"][0];
  // The written-out scalars must still be those of the first case. If the vectors changed and the
  // constants did not, the search would look for keys the child never had and pass for nothing.
  ASSERT_EQ(c["hostScalar"], coreHostScalar);
  ASSERT_EQ(c["clientScalar"], coreClientScalar);
  const Bytes material = fromHex(c["keyMaterial"].get<std::string>());
  ASSERT_EQ(material.size(), 68u);
  // The first 32 bytes are the key for frames from client to host, the next 32 the key for the
  // other direction.
  const std::string clientToHost(material.begin(), material.begin() + 32);
  const std::string hostToClient(material.begin() + 32, material.begin() + 64);
  EXPECT_FALSE(testing::coreMemoryHolds(*core, clientToHost)) << "the phone-to-computer key";
  EXPECT_FALSE(testing::coreMemoryHolds(*core, hostToClient)) << "the computer-to-phone key";
  EXPECT_FALSE(testing::coreMemoryHolds(*core, c["pairingCode"].get<std::string>()))
      << "the pairing code";
  // OpenSSL holds the private key's number in words, least significant first.
  const Bytes scalar = fromHex(coreHostScalar);
  EXPECT_FALSE(testing::coreMemoryHolds(*core, std::string(scalar.rbegin(), scalar.rend())))
      << "the computer's private key";
  // Also searches in the order in which the scalar was handed over, which would reveal a leftover
  // copy of the decoded input.
  EXPECT_FALSE(testing::coreMemoryHolds(*core, std::string(scalar.begin(), scalar.end())))
      << "the computer's private key";
}

}  // namespace
}  // namespace tessavue
