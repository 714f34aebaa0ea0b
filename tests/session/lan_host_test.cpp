// The session host driven through the in-memory transport on a fake clock: handshake roads,
// refusals, commands, time-outs, admission limits, back-pressure and the owner's operations.

#include <gtest/gtest.h>

#include <functional>

#include "app/session/framing.hpp"
#include "common/base64.hpp"
#include "common/big_endian.hpp"
#include "common/text.hpp"
#include "tests/session/lan_host_rig.hpp"

namespace tessavue::testing {
namespace {

using nlohmann::json;

// The one text expected for every refused message, so the reason does not reveal which check
// failed.
const std::string couldNotVerify = "Connection could not be verified. Pair again.";

std::string repeat(std::string_view text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// The name table has 17 entries, so keyCount may not exceed 17. Sixteen keys are accepted as a
// command and seventeen are refused, which puts the limit between the two calls made below.
json gameInput(std::size_t keyCount) {
  static const char* const names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i",
                                      "j", "k", "l", "m", "n", "o", "p", "q"};
  json keys = json::array();
  for (std::size_t i = 0; i < keyCount; ++i) keys.push_back(names[i]);
  return {{"type", "gameInput"}, {"keys", keys}, {"buttons", json::array()}};
}

TEST(LANHostPairing, NewPhonePairsConfirmsIsApprovedAndRemembered) {
  HostRig rig;
  MemoryPhone phone(rig, "Pixel 8");
  // The handshake is spelled out here instead of calling handshake(), so that the fields of the
  // host's plaintext commit can be checked before the phone accepts it.
  phone.sendPlain(phone.session().commitMessage());
  const auto commit = phone.nextPlain();
  ASSERT_TRUE(commit);
  EXPECT_EQ((*commit)["version"], 2);
  EXPECT_EQ((*commit)["hostName"], "Test Desk");
  // This phone offered no remembered identity, so the host must not name one either.
  EXPECT_FALSE(commit->contains("trustedId"));
  phone.session().acceptHostCommit(*commit);
  phone.sendPlain(phone.session().helloMessage());
  phone.session().acceptHostHello(*phone.nextPlain());
  EXPECT_EQ(phone.nextSealedJSON().value()["type"], "pairRequired");

  ASSERT_TRUE(rig.last("pairing"));
  // A copy, because the confirmation below records another event and could move the vector that
  // last() points into.
  const HostEvent shown = *rig.last("pairing");
  EXPECT_EQ(shown.code, phone.session().code());
  EXPECT_EQ(shown.text, "Pixel 8");
  // The code is shown to the owner before the phone has confirmed it. The same event comes a
  // second time with the flag set, and code and session must not change in between.
  EXPECT_FALSE(shown.flag);

  phone.sendSealed({{"type", "confirm"}});
  const auto* confirmed = rig.last("pairing");
  EXPECT_TRUE(confirmed->flag);
  EXPECT_EQ(confirmed->code, shown.code);
  EXPECT_EQ(confirmed->session, shown.session);

  rig.host->approve(shown.session);
  const auto approved = phone.nextSealedJSON();
  ASSERT_TRUE(approved);
  EXPECT_EQ(*approved, (json{{"type", "approved"},
                             {"hostName", "Test Desk"},
                             {"videoTransport", "jpeg-ack-v1"},
                             {"mediaTransport", "meeting-v1"},
                             {"gameInput", true}}));
  // A newly paired phone gets a second message with the identity and secret it will need to resume
  // later. The store must hold that same secret under that same identity, or the next resume would
  // fail.
  const auto trusted = phone.nextSealedJSON();
  ASSERT_TRUE(trusted);
  EXPECT_EQ((*trusted)["type"], "trusted");
  const auto id = base64Decode((*trusted)["id"].get<std::string>());
  const auto secret = base64Decode((*trusted)["secret"].get<std::string>());
  ASSERT_TRUE(id && secret);
  const auto stored = rig.store->read(*id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->secret.bytes(), *secret);
  EXPECT_EQ(stored->name, "Pixel 8");

  // "pairing" appears twice, for the code shown and for the confirmation. "trustedDevices" comes
  // before "approved" because the phone is remembered before it is let in.
  EXPECT_EQ(rig.kinds(), (std::vector<std::string>{"listening", "pairing", "pairing",
                                                   "trustedDevices", "approved"}));
  EXPECT_EQ(rig.last("trustedDevices")->devices.size(), 1u);
  EXPECT_EQ(rig.last("approved")->text, "Pixel 8");
  EXPECT_FALSE(phone.closed());
}

TEST(LANHostPairing, EachConnectionDerivesItsOwnCode) {
  HostRig rig;
  std::vector<std::string> codes;
  for (int attempt = 0; attempt < 2; ++attempt) {
    MemoryPhone phone(rig);
    ASSERT_TRUE(phone.handshake());
    codes.push_back(rig.last("pairing")->code);
    // Host and phone work out the code separately, so equality here shows that both saw the same
    // key agreement.
    EXPECT_EQ(codes.back(), phone.session().code());
    // An empty target closes whichever session is current, which frees the host for the second
    // round.
    rig.host->disconnect(std::nullopt);
    rig.run();
    rig.advance(2.0);
  }
  // Two fresh key agreements give the same code once in a million.
  EXPECT_NE(codes[0], codes[1]);
}

TEST(LANHostPairing, RememberedPhoneResumesWithItsProofAndNoCode) {
  HostRig rig;
  const auto device = rememberPhone(*rig.store, "Remembered Pixel");
  // The phone gives a name other than the stored one. The events below must carry the stored name,
  // since a resumed phone is known by its record and not by what it says of itself.
  MemoryPhone phone(rig, "Pixel renamed", device.id);
  phone.sendPlain(phone.session().commitMessage());
  const auto commit = phone.nextPlain();
  ASSERT_TRUE(commit);
  EXPECT_EQ((*commit)["trustedId"], base64Encode(device.id));
  phone.session().acceptHostCommit(*commit);
  phone.sendPlain(phone.session().helloMessage());
  phone.session().acceptHostHello(*phone.nextPlain());
  const auto challenge = phone.nextSealedJSON();
  ASSERT_TRUE(challenge);
  EXPECT_EQ((*challenge)["type"], "trustChallenge");
  EXPECT_EQ((*challenge)["trustedId"], base64Encode(device.id));
  const auto proof = base64Decode((*challenge)["proof"].get<std::string>());
  ASSERT_TRUE(proof);
  // Proof runs both ways: the phone checks the host's proof here, and then answers with one of its
  // own made from the same secret.
  EXPECT_TRUE(phone.session().hostProofMatches(*proof, device.secret.view()));
  EXPECT_EQ(rig.last("resuming")->text, "Remembered Pixel");

  phone.sendSealed({{"type", "resume"},
                    {"proof", base64Encode(phone.session().clientProof(device.secret.view()))}});
  // There is no "trusted" message this time, since the phone already has its identity and secret.
  // The store still holds one record afterwards.
  EXPECT_EQ(phone.sealedTypes(), std::vector<std::string>{"approved"});
  EXPECT_EQ(rig.kinds(), (std::vector<std::string>{"listening", "resuming", "approved"}));
  EXPECT_EQ(rig.last("approved")->text, "Remembered Pixel");
  EXPECT_EQ(rig.store->count(), 1u);
}

// Returns a record with a secret of the wrong size for one id: a damaged item in the store.
class DamagingStore final : public TrustedDeviceStore {
 public:
  explicit DamagingStore(Bytes damagedID) : damagedID(std::move(damagedID)) {}
  // Both listings are empty, so the damaged record can be reached through read() and in no other
  // way.
  std::vector<TrustedDevice> devices() override { return {}; }
  std::vector<TrustedDeviceInfo> list() override { return {}; }
  std::optional<TrustedDevice> read(const Bytes& id) override {
    if (id != damagedID) return std::nullopt;
    // The secret has 31 bytes, where a full one has 32. The read itself succeeds, so it is up to
    // the host to notice that the record cannot be used.
    return TrustedDevice{id, "Damaged", crypto::SecretBytes(Bytes(31, 1)), {}};
  }
  // Saving and removing do nothing, so the damaged record stays as it is for the whole test.
  void save(const TrustedDevice&) override {}
  void remove(const Bytes&) override {}

 private:
  Bytes damagedID;
};

TEST(LANHostPairing, UnknownOrDamagedRememberedPhoneGoesThePairingRoad) {
  const Bytes id(16, 0x42);
  // In the first round the rig's own store is empty and the identity is simply not found. In the
  // second it is found but unusable. Both must end in ordinary pairing, not in an error or a
  // closed connection.
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged record" : "unknown id");
    RigOptions options;
    if (damaged) options.store = std::make_shared<DamagingStore>(id);
    HostRig rig(options);
    MemoryPhone phone(rig, "Pixel", id);
    const auto first = phone.handshake();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["type"], "pairRequired");
    // The owner must not be told of a resume that cannot happen. The name shown is the one the
    // phone sent, as there is no usable record to take it from.
    EXPECT_EQ(rig.count("resuming"), 0u);
    EXPECT_EQ(rig.last("pairing")->text, "Pixel");
  }
}

TEST(LANHostPairing, PhoneNameIsCleanedAndCutToWhatCanBeRemembered) {
  struct Case {
    const char* label;
    std::string deviceName;
    std::string shown;
  };
  // Eighty families of two joined by a zero-width joiner: one character each until the joiner is
  // removed, two each after it.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";
  const std::string man = "\xF0\x9F\x91\xA8";
  const std::string woman = "\xF0\x9F\x91\xA9";
  // The first name has nothing left after cleaning and gets a fallback. The second loses its tab
  // and direction mark but keeps its outer spaces. The third starts as 80 characters, becomes 160
  // once the joiners are gone, and is cut back to 80, which is 40 pairs.
  const Case cases[] = {
      {"controls only", "\x01\x02\xE2\x80\x8B", "Android device"},
      {"controls removed, nothing else touched", " Pi\txel\xE2\x80\x8E ", " Pixel "},
      {"joiners removed", repeat(family, 80), repeat(man + woman, 40)},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    HostRig rig;
    MemoryPhone phone(rig, test.deviceName);
    // Names above 80 characters are refused outright, so this makes sure that each case is let in
    // and that the cutting happens after cleaning.
    ASSERT_LE(characterCount(test.deviceName), 80u);
    phone.pairAndApprove();
    EXPECT_EQ(rig.last("pairing")->text, test.shown);
    EXPECT_EQ(rig.count("trustError"), 0u);
    ASSERT_EQ(rig.store->count(), 1u);
    // The name in the store must equal the one the owner saw, so that the device can be recognised
    // in the list later.
    EXPECT_EQ(rig.store->list()[0].name, test.shown);
  }
}

TEST(LANHostPairing, HostNameThatIsNotUtf8IsSanitisedOnce) {
  RigOptions options;
  options.hostName = std::string("Desk \xFF\xFE");
  HostRig rig(options);
  MemoryPhone phone(rig);
  phone.sendPlain(phone.session().commitMessage());
  const auto commit = phone.nextPlain();
  ASSERT_TRUE(commit);
  // Each of the two invalid bytes turns into one replacement character, U+FFFD, written EF BF BD
  // in UTF-8. The phone and the host's own accessor must give the same text.
  EXPECT_EQ((*commit)["hostName"], "Desk \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(rig.host->hostName(), "Desk \xEF\xBF\xBD\xEF\xBF\xBD");
}

// MARK: refusals

enum class Stage { fresh, committed, codeShown, awaitingApproval, challenged, approved };

// One message that must close the connection, with the stage the phone is brought to before it is
// sent. The name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
struct Refusal {
  const char* name;
  Stage stage;
  std::function<void(MemoryPhone&)> send;
};

// Four length bytes with no body behind them. The host has to refuse on the announced length
// alone, because a host that waited for the body would leave the connection open and fail the
// test.
Bytes prefixOnly(std::uint32_t length) { return encodeBigEndianUInt32(length); }

// Starts from a valid commit and changes or adds one field, so that this field is the cause of the
// refusal.
json commitWith(MemoryPhone& phone, const char* key, json value) {
  auto message = phone.session().commitMessage();
  message[key] = std::move(value);
  return message;
}

// Each entry breaks one rule and keeps the rest of the message as correct as it can be, so that
// the intended check is the one that answers. Limits are probed one step beyond a value that is
// accepted elsewhere in these tests, such as 8193 bytes against 8192 and 33 levels against 32. A
// new entry needs a stage from which the connection would otherwise stay open.
const Refusal refusals[] = {
    {"plaintextLengthZero", Stage::fresh, [](MemoryPhone& p) { p.sendRaw(prefixOnly(0)); }},
    {"plaintextLength4097", Stage::fresh, [](MemoryPhone& p) { p.sendRaw(prefixOnly(4097)); }},
    {"versionOne", Stage::fresh, [](MemoryPhone& p) { p.sendPlain(commitWith(p, "version", 1)); }},
    {"versionAsText", Stage::fresh,
     [](MemoryPhone& p) { p.sendPlain(commitWith(p, "version", "2")); }},
    {"versionMissing", Stage::fresh,
     [](MemoryPhone& p) {
       auto message = p.session().commitMessage();
       message.erase("version");
       p.sendPlain(message);
     }},
    {"notAnObject", Stage::fresh, [](MemoryPhone& p) { p.sendBody(viewOf("[2]")); }},
    {"notJSON", Stage::fresh, [](MemoryPhone& p) { p.sendBody(viewOf("{\"type\":")); }},
    {"numberBeyondDouble", Stage::fresh,
     [](MemoryPhone& p) { p.sendBody(viewOf("{\"type\":\"commit\",\"version\":2,\"x\":1e400}")); }},
    {"invalidUtf8", Stage::fresh,
     [](MemoryPhone& p) { p.sendBody(viewOf("{\"version\":2,\"deviceName\":\"\xC3\x28\"}")); }},
    {"commitWithNonce", Stage::fresh,
     [](MemoryPhone& p) { p.sendPlain(commitWith(p, "nonce", base64Encode(Bytes(32, 1)))); }},
    {"commitWithPublicKey", Stage::fresh,
     [](MemoryPhone& p) { p.sendPlain(commitWith(p, "publicKey", "x")); }},
    {"emptyName", Stage::fresh,
     [](MemoryPhone& p) { p.sendPlain(commitWith(p, "deviceName", "")); }},
    {"name81Characters", Stage::fresh,
     [](MemoryPhone& p) { p.sendPlain(commitWith(p, "deviceName", std::string(81, 'x'))); }},
    {"nameNotText", Stage::fresh,
     [](MemoryPhone& p) { p.sendPlain(commitWith(p, "deviceName", 7)); }},
    {"commitment31Bytes", Stage::fresh,
     [](MemoryPhone& p) { p.sendPlain(commitWith(p, "commitment", base64Encode(Bytes(31, 1)))); }},
    {"commitmentWithLineBreak", Stage::fresh,
     [](MemoryPhone& p) {
       auto text = base64Encode(Bytes(32, 1));
       // The rest is valid base64 for 32 bytes. Some decoders skip line breaks, and with such a
       // decoder this commit would pass.
       text.insert(8, "\n");
       p.sendPlain(commitWith(p, "commitment", text));
     }},
    {"trustedIdNotCanonical", Stage::fresh,
     [](MemoryPhone& p) { p.sendPlain(commitWith(p, "trustedId", "AAAAAAAAAAAAAAAAAAAAAB==")); }},
    {"trustedId15Bytes", Stage::fresh,
     [](MemoryPhone& p) { p.sendPlain(commitWith(p, "trustedId", base64Encode(Bytes(15, 1)))); }},
    {"trustedIdNumber", Stage::fresh,
     [](MemoryPhone& p) { p.sendPlain(commitWith(p, "trustedId", 16)); }},
    {"helloFirst", Stage::fresh, [](MemoryPhone& p) { p.sendPlain(p.session().helloMessage()); }},
    {"secondCommit", Stage::committed,
     [](MemoryPhone& p) { p.sendPlain(p.session().commitMessage()); }},
    {"badCommitment", Stage::committed,
     [](MemoryPhone& p) {
       auto hello = p.session().helloMessage();
       // The commitment sent in the earlier commit covers the original nonce, so a hello with
       // another nonce no longer matches it.
       hello["nonce"] = base64Encode(Bytes(32, 7));
       p.sendPlain(hello);
     }},
    {"keyOffTheCurve", Stage::fresh,
     [](MemoryPhone& p) {
       // A commitment that matches a key which is no point of the curve.
       Bytes key(65, 0x01);
       // The leading byte 0x04 marks an uncompressed point, and 1 + 32 + 32 gives the 65 bytes.
       // The key therefore has the right form, and the refusal has to come from checking the point
       // itself.
       key[0] = 0x04;
       const Bytes nonce(32, 9);
       // Worked out by hand, because the phone session would commit to its own key. With a
       // matching commitment the hello gets past that check and reaches the one on the key.
       const auto commitment = crypto::sha256(
           concatenate(bytesOf(phone::labels::clientCommitment), key, nonce, Bytes{0x00}));
       p.sendPlain(commitWith(p, "commitment", base64Encode(commitment)));
       p.sendPlain({{"type", "hello"},
                    {"version", 2},
                    {"publicKey", base64Encode(key)},
                    {"nonce", base64Encode(nonce)}});
     }},
    {"plaintextNulAfterJSON", Stage::fresh,
     [](MemoryPhone& p) {
       std::string text = p.session().commitMessage().dump();
       // The length is given explicitly, one zero byte and seven letters, because a plain literal
       // would end at the zero byte and append nothing.
       text.append(std::string("\0garbage", 8));
       p.sendBody(viewOf(text));
     }},
    {"plaintextNulAtTheEnd", Stage::fresh,
     [](MemoryPhone& p) {
       std::string text = p.session().commitMessage().dump();
       // A single trailing zero byte must be refused as well, even though the JSON before it is
       // complete.
       text.push_back('\0');
       p.sendBody(viewOf(text));
     }},
    {"sealedLength65537", Stage::codeShown, [](MemoryPhone& p) { p.sendRaw(prefixOnly(65537)); }},
    {"sealedLengthZero", Stage::codeShown, [](MemoryPhone& p) { p.sendRaw(prefixOnly(0)); }},
    {"sealedFrame24Bytes", Stage::codeShown, [](MemoryPhone& p) { p.sendBody(Bytes(24, 0)); }},
    {"tamperedTag", Stage::codeShown,
     [](MemoryPhone& p) {
       auto sealed = p.session().sealJSON({{"type", "confirm"}});
       // Flipping one bit of a correctly sealed message is enough: authentication must fail
       // although everything else is in order.
       sealed.back() ^= 1;
       p.sendBody(sealed);
     }},
    {"replayedFrame", Stage::approved,
     [](MemoryPhone& p) {
       // Sealed once and sent twice. The first copy is a good ping and leaves no event, so
       // "closed" is all that the second one adds.
       const auto sealed = p.session().sealJSON({{"type", "ping"}});
       p.sendBody(sealed);
       p.sendBody(sealed);
     }},
    {"reorderedFrames", Stage::approved,
     [](MemoryPhone& p) {
       const auto first = p.session().sealJSON({{"type", "ping"}});
       const auto second = p.session().sealJSON({{"type", "ping"}});
       // Both messages are valid on their own, but they arrive in the opposite order to their
       // sealing. The connection must close once, whatever still follows on it.
       p.sendBody(second);
       p.sendBody(first);
     }},
    {"kindTwo", Stage::approved,
     [](MemoryPhone& p) {
       // Correctly sealed, but with a kind other than 1, the one that carries JSON.
       p.sendBody(p.session().seal(2, Bytes{0xFF, 0xD8}));
     }},
    {"json8193Bytes", Stage::approved,
     [](MemoryPhone& p) {
       std::string text = "{\"type\":\"ping\"}";
       // The ping is 15 bytes long, so 8178 spaces bring it to 8193. It is still valid JSON, and
       // the same ping padded to 8192 is answered in the framing tests, so the one extra byte
       // decides.
       text.append(8193 - text.size(), ' ');
       p.sendBody(p.session().seal(1, viewOf(text)));
     }},
    {"sealedNulAfterJSON", Stage::approved,
     [](MemoryPhone& p) {
       // 15 bytes of JSON, one zero byte and seven letters make 23.
       p.sendBody(p.session().seal(1, viewOf(std::string("{\"type\":\"ping\"}\0garbage", 23))));
     }},
    {"sealedNulAlone", Stage::approved,
     [](MemoryPhone& p) {
       p.sendBody(p.session().seal(1, viewOf(std::string("{\"type\":\"ping\"}\0", 16))));
     }},
    {"sealedArray", Stage::approved, [](MemoryPhone& p) { p.sendSealed(json::array()); }},
    // Copying a message this deep ran the network thread out of stack.
    {"command4000Deep", Stage::approved,
     [](MemoryPhone& p) {
       const std::string text =
           "{\"type\":\"text\",\"text\":" + repeat("[", 4000) + "\"a\"" + repeat("]", 4000) + "}";
       // The text comes to 8026 bytes: 22 before the brackets, 8000 brackets, 3 for the string and
       // 1 for the closing brace. It stays below the size limit, so the depth has to be what
       // refuses it.
       ASSERT_LE(text.size(), 8192u);
       p.sendBody(p.session().seal(1, viewOf(text)));
     }},
    {"command33Deep", Stage::approved,
     [](MemoryPhone& p) {
       // The object and 32 arrays make 33 levels. The same message with 31 arrays is accepted in
       // the command tests.
       p.sendBody(p.session().seal(
           1, viewOf("{\"type\":\"move\",\"dx\":" + repeat("[", 32) + repeat("]", 32) + "}")));
     }},
    {"noType", Stage::approved,
     [](MemoryPhone& p) {
       p.sendSealed({{"kind", "ping"}});
     }},
    {"typeNotText", Stage::approved,
     [](MemoryPhone& p) {
       p.sendSealed({{"type", 1}});
     }},
    {"pingBeforeApproval", Stage::codeShown,
     [](MemoryPhone& p) {
       // A ping is welcome once the session is approved. Here it comes while the code is still on
       // show, so the stage makes it wrong and not the content.
       p.sendSealed({{"type", "ping"}});
     }},
    {"moveBeforeApproval", Stage::awaitingApproval,
     [](MemoryPhone& p) {
       p.sendSealed({{"type", "move"}, {"dx", 1}, {"dy", 1}});
     }},
    {"secondConfirm", Stage::awaitingApproval,
     [](MemoryPhone& p) {
       // The stage before has already sent one "confirm", so this one is the second.
       p.sendSealed({{"type", "confirm"}});
     }},
    {"resumeWhilePairing", Stage::codeShown,
     [](MemoryPhone& p) {
       p.sendSealed({{"type", "resume"}, {"proof", base64Encode(Bytes(32))}});
     }},
    {"wrongProof", Stage::challenged,
     [](MemoryPhone& p) {
       // The proof is computed in the proper way but from a secret that the store does not hold,
       // so its form is right and its value is not.
       const Bytes otherSecret(32, 0x55);
       p.sendSealed(
           {{"type", "resume"}, {"proof", base64Encode(p.session().clientProof(otherSecret))}});
     }},
    {"proof31Bytes", Stage::challenged,
     [](MemoryPhone& p) {
       p.sendSealed({{"type", "resume"}, {"proof", base64Encode(Bytes(31))}});
     }},
    {"confirmWhenChallenged", Stage::challenged,
     [](MemoryPhone& p) {
       p.sendSealed({{"type", "confirm"}});
     }},
    {"unknownType", Stage::approved,
     [](MemoryPhone& p) {
       p.sendSealed({{"type", "reboot"}});
     }},
    {"gameInput17Keys", Stage::approved, [](MemoryPhone& p) { p.sendSealed(gameInput(17)); }},
    {"secondMediaReady", Stage::approved,
     [](MemoryPhone& p) {
       // The first one is accepted and reported, which is why the test expects an extra event for
       // this entry.
       p.sendSealed({{"type", "mediaReady"}});
       p.sendSealed({{"type", "mediaReady"}});
     }},
};

class LANHostRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(LANHostRefusal, ClosesWithTheGenericReasonAndReportsNothingElse) {
  const auto& refusal = GetParam();
  HostRig rig;
  const auto device = rememberPhone(*rig.store, "Remembered");
  // The record is in the store at every stage, but the phone names it for the challenged stage
  // alone. That choice, and not the steps below, sends the handshake down the resume road.
  MemoryPhone phone(
      rig, "Pixel",
      refusal.stage == Stage::challenged ? std::optional<Bytes>(device.id) : std::nullopt);
  switch (refusal.stage) {
    case Stage::fresh:
      break;
    case Stage::committed:
      phone.sendPlain(phone.session().commitMessage());
      // Stops between commit and hello: the host has answered the commit and is waiting for the
      // hello.
      phone.session().acceptHostCommit(*phone.nextPlain());
      break;
    case Stage::codeShown:
    case Stage::challenged:
      ASSERT_TRUE(phone.handshake());
      break;
    case Stage::awaitingApproval:
      phone.pairAndConfirm();
      break;
    case Stage::approved:
      phone.pairAndApprove();
      break;
  }
  // If the preparation had already closed the connection, the checks below would pass for the
  // wrong reason.
  ASSERT_FALSE(phone.closed());
  // A position and not an iterator, because the event vector may be reallocated while the message
  // is handled.
  const auto before = rig.events.size();
  refusal.send(phone);
  rig.run();
  EXPECT_TRUE(phone.closed());
  std::vector<std::string> added;
  for (auto it = rig.events.begin() + static_cast<std::ptrdiff_t>(before); it != rig.events.end();
       ++it) {
    added.push_back(it->kind);
  }
  // A second "mediaReady" is refused only after the first was reported.
  const bool mediaFirst = std::string(refusal.name) == "secondMediaReady";
  const std::vector<std::string> expected = mediaFirst
                                                ? std::vector<std::string>{"mediaReady", "closed"}
                                                : std::vector<std::string>{"closed"};
  // The whole list of new events is compared, so a refused message that still reached the owner as
  // a command or an approval would fail here.
  EXPECT_EQ(added, expected);
  ASSERT_TRUE(rig.last("closed"));
  EXPECT_EQ(rig.last("closed")->text, couldNotVerify);
}

INSTANTIATE_TEST_SUITE_P(Messages, LANHostRefusal, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// MARK: framing

TEST(LANHostFraming, LargestBodiesOfEachPhaseAreAccepted) {
  HostRig rig;
  MemoryPhone phone(rig);
  std::string commit = phone.session().commitMessage().dump();
  // Trailing spaces are allowed after JSON, so the commit fills the limit exactly and stays valid.
  // It has to be shorter than the limit to begin with, as the subtraction is unsigned.
  commit.append(maximumPlaintextBodySize - commit.size(), ' ');
  phone.sendBody(viewOf(commit));
  const auto reply = phone.nextPlain();
  ASSERT_TRUE(reply);
  phone.session().acceptHostCommit(*reply);
  phone.sendPlain(phone.session().helloMessage());
  phone.session().acceptHostHello(*phone.nextPlain());
  ASSERT_EQ(phone.nextSealedJSON().value()["type"], "pairRequired");
  phone.sendSealed({{"type", "confirm"}});
  rig.host->approve(rig.last("pairing")->session);
  // Drops "approved" and "trusted", so that the pong is the only message left to read below.
  phone.sealedTypes();

  std::string ping = "{\"type\":\"ping\"}";
  // The ping's 15 bytes and 8177 spaces give 8192, the largest JSON body accepted in this phase.
  ping.append(8192 - ping.size(), ' ');
  phone.sendBody(phone.session().seal(1, viewOf(ping)));
  EXPECT_EQ(phone.sealedTypes(), std::vector<std::string>{"pong"});
  EXPECT_FALSE(phone.closed());
}

TEST(LANHostFraming, SplitAndCoalescedReadsFrameCorrectly) {
  HostRig rig;
  MemoryPhone phone(rig);
  // The commit in three reads, the prefix itself split: handled once its last byte arrives.
  const Bytes commit = phone::frame(viewOf(phone.session().commitMessage().dump()));
  // The first read holds two of the four prefix bytes. The second brings the other two and the
  // first eight bytes of the body, and the third brings everything from offset 12 on.
  phone.sendRaw(ByteView(commit).first(2));
  phone.sendRaw(ByteView(commit).subspan(2, 10));
  // An incomplete frame must be kept without an answer and without closing the connection.
  EXPECT_FALSE(phone.nextBody());
  phone.sendRaw(ByteView(commit).subspan(12));
  const auto reply = phone.nextPlain();
  ASSERT_TRUE(reply);
  phone.session().acceptHostCommit(*reply);

  phone.sendPlain(phone.session().helloMessage());
  phone.session().acceptHostHello(*phone.nextPlain());
  ASSERT_EQ(phone.nextSealedJSON().value()["type"], "pairRequired");
  phone.sendSealed({{"type", "confirm"}});
  rig.host->approve(rig.last("pairing")->session);
  phone.sealedTypes();

  // Five commands in one read reach the owner in order.
  Bytes burst;
  for (int i = 0; i < 5; ++i) {
    const auto frame =
        phone::frame(phone.session().sealJSON({{"type", "move"}, {"dx", i}, {"dy", 0}}));
    // Frames are joined in the order they were sealed. Another order would be refused, as the
    // reordered case among the refusals shows.
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  phone.sendRaw(burst);
  std::vector<int> order;
  for (const auto& event : rig.events) {
    if (event.kind == "command") order.push_back(event.message["dx"].get<int>());
  }
  // The dx values serve as sequence numbers, so a lost, repeated or swapped command shows up
  // directly.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(LANHostFraming, PlaintextAndSealedMessagesInOneRead) {
  HostRig rig;
  MemoryPhone phone(rig);
  // A phone may send its hello right behind its commit; both are handled in order.
  Bytes both = phone::frame(viewOf(phone.session().commitMessage().dump()));
  const Bytes hello = phone::frame(viewOf(phone.session().helloMessage().dump()));
  both.insert(both.end(), hello.begin(), hello.end());
  // The host has to change from plaintext to sealed messages on its own side while it handles this
  // one read. Its three answers then wait in the phone's buffer and are read one after another.
  phone.sendRaw(both);
  phone.session().acceptHostCommit(*phone.nextPlain());
  phone.session().acceptHostHello(*phone.nextPlain());
  EXPECT_EQ(phone.nextSealedJSON().value()["type"], "pairRequired");
  EXPECT_FALSE(phone.closed());
}

TEST(LANHostFraming, NothingAfterDisconnectInTheSameReadIsHandled) {
  HostRig rig;
  MemoryPhone phone(rig);
  phone.pairAndApprove();
  Bytes read;
  // Two moves with a disconnect between them. The first move is reported, and the second must be
  // dropped although its bytes have already arrived.
  for (const json& message :
       {json{{"type", "move"}, {"dx", 1}, {"dy", 1}}, json{{"type", "disconnect"}},
        json{{"type", "move"}, {"dx", 2}, {"dy", 2}}}) {
    const auto frame = phone::frame(phone.session().sealJSON(message));
    read.insert(read.end(), frame.begin(), frame.end());
  }
  phone.sendRaw(read);
  EXPECT_EQ(rig.count("command"), 1u);
  EXPECT_EQ(rig.last("closed")->text, "Disconnected by the Vela.");
  EXPECT_TRUE(phone.nextBody() == std::nullopt);
}

TEST(LANHostFraming, PhoneHangingUpAfterItsLastMessage) {
  HostRig rig;
  MemoryPhone phone(rig);
  phone.pairAndApprove();
  // Delivered directly, because sendBody() would drain the queue. This way the message and the end
  // of the stream are both waiting when the host runs, and the command still has to be handled
  // before the close.
  phone.end().deliver(phone::frame(phone.session().sealJSON({{"type", "key"}, {"key", "a"}})));
  phone.end().endStream();
  rig.run();
  EXPECT_EQ(rig.kinds().back(), "closed");
  EXPECT_EQ(rig.count("command"), 1u);
  // A stream that simply ends gives another reason than a "disconnect" message does, so the owner
  // can tell the two apart.
  EXPECT_EQ(rig.last("closed")->text, "Disconnected.");
}

TEST(LANHostFraming, DisconnectIsHonouredDuringCodeEntry) {
  HostRig rig;
  MemoryPhone phone(rig);
  ASSERT_TRUE(phone.handshake());
  phone.sendSealed({{"type", "disconnect"}});
  // Other messages at this stage, such as a ping, close with the generic reason. The text shows
  // that the disconnect was understood and not refused.
  EXPECT_EQ(rig.last("closed")->text, "Disconnected by the Vela.");
}

// MARK: commands and session messages

TEST(LANHostCommands, EveryCommandReachesTheOwnerUnchangedEvenWithBadFields) {
  HostRig rig;
  MemoryPhone phone(rig);
  const Uuid session = phone.pairAndApprove();
  // Wrong types, unknown keys, huge numbers and extra fields are all passed on as they came. The
  // host limits nesting and the number of game keys, and the message needs a known type, but the
  // remaining fields are for the owner to judge.
  const std::vector<json> commands = {
      {{"type", "move"}, {"dx", "far"}, {"dy", true}},
      {{"type", "click"}, {"button", "middle"}, {"count", 9}},
      {{"type", "touch"}, {"x", 0.5}, {"y", 0.5}, {"count", 1}},
      {{"type", "scroll"}, {"dy", 1e300}},
      {{"type", "text"}, {"text", "héllo"}},
      {{"type", "key"}, {"key", "no such key"}},
      {{"type", "shortcut"}, {"key", "copy"}, {"extra", {1, 2}}},
      gameInput(16),
      {{"type", "gameInput"}, {"keys", {"w"}}, {"buttons", {"left"}}, {"dx", 0.1}, {"dy", -0.1}},
      // The deepest nesting admitted: the object and 31 arrays.
      json::parse("{\"type\":\"move\",\"dx\":" + repeat("[", 31) + repeat("]", 31) + "}"),
  };
  for (const auto& command : commands) phone.sendSealed(command);
  std::vector<json> received;
  for (const auto& event : rig.events) {
    if (event.kind != "command") continue;
    EXPECT_EQ(event.session, session);
    received.push_back(event.message);
  }
  // Compares contents and order together, so a command that was altered, dropped or delivered
  // twice fails the test.
  EXPECT_EQ(received, commands);
  EXPECT_FALSE(phone.closed());
}

TEST(LANHostCommands, MediaReadyIsReportedOnce) {
  HostRig rig;
  MemoryPhone phone(rig);
  const Uuid session = phone.pairAndApprove();
  phone.sendSealed({{"type", "mediaReady"}});
  ASSERT_EQ(rig.count("mediaReady"), 1u);
  EXPECT_EQ(rig.last("mediaReady")->session, session);
  EXPECT_FALSE(phone.closed());
}

TEST(LANHostCommands, PingEveryThirtySecondsKeepsTheSessionAndGetsOnePongEach) {
  HostRig rig;
  MemoryPhone phone(rig);
  phone.pairAndApprove();
  // Two minutes pass in all, far longer than a silent phone is allowed. Without the pings the
  // session would close between 30 and 36 seconds after approval, as a later test shows.
  for (int i = 0; i < 4; ++i) {
    rig.advance(30);
    phone.sendSealed({{"type", "ping"}});
    EXPECT_EQ(phone.sealedTypes(), std::vector<std::string>{"pong"});
  }
  EXPECT_EQ(rig.count("closed"), 0u);
}

TEST(LANHostMessages, StatusGoesOnlyToTheApprovedSession) {
  HostRig rig;
  MemoryPhone phone(rig);
  const Uuid pairing = phone.pairAndConfirm();
  // The phone has confirmed but the owner has not approved, so nothing may be sent yet.
  rig.host->sendStatus(pairing, true, true, "Ready");
  EXPECT_TRUE(phone.sealedTypes().empty());
  rig.host->approve(pairing);
  phone.sealedTypes();
  // The session is approved by now, yet a status addressed to another identity must not reach it.
  rig.host->sendStatus(Uuid::random(), true, true, "stale");
  EXPECT_TRUE(phone.sealedTypes().empty());
  rig.host->sendStatus(pairing, false, true, "Screen sharing is paused");
  EXPECT_EQ(phone.nextSealedJSON().value(), (json{{"type", "status"},
                                                  {"screenAllowed", false},
                                                  {"inputAllowed", true},
                                                  {"gameInput", true},
                                                  {"message", "Screen sharing is paused"}}));
}

TEST(LANHostMessages, MediaOfferOnlyWithItsGuards) {
  HostRig rig;
  MemoryPhone phone(rig);
  const Uuid session = phone.pairAndApprove();
  const Bytes secret(32, 0xA5);
  // Too early, and dropped instead of kept: the phone still finds nothing after "mediaReady" has
  // arrived.
  rig.host->sendMediaOffer(session, 5000, secret);  // before "mediaReady"
  EXPECT_TRUE(phone.sealedTypes().empty());
  phone.sendSealed({{"type", "mediaReady"}});
  // Each of these three offers breaks one condition and keeps the others: the secret has 31 bytes
  // and not 32, the port is 0, or the session is not the current one.
  rig.host->sendMediaOffer(session, 5000, Bytes(31, 0xA5));
  rig.host->sendMediaOffer(session, 0, secret);
  rig.host->sendMediaOffer(Uuid::random(), 5000, secret);
  EXPECT_TRUE(phone.sealedTypes().empty());
  rig.host->sendMediaOffer(session, 5000, secret);
  // A second valid offer is sent as well, so an offer does not use up the "mediaReady" before it.
  rig.host->sendMediaOffer(session, 5001, secret);
  EXPECT_EQ(phone.nextSealedJSON().value(),
            (json{{"type", "mediaOffer"}, {"port", 5000}, {"secret", base64Encode(secret)}}));
  EXPECT_EQ(phone.nextSealedJSON().value()["port"], 5001);
}

TEST(LANHostMessages, DisconnectClosesTheNamedOrAnySession) {
  struct Case {
    const char* label;
    bool named;
    bool stale;
    std::optional<std::string> reason;
    std::string expected;
  };
  // An empty target means whichever session is open, a matching one means that session, and a
  // stale one must leave the connection alone. An empty expected text stands for that last
  // outcome.
  const Case cases[] = {
      {"any session", false, false, std::nullopt, "Disconnected on the Mac."},
      {"named session", true, false, std::string("Sharing paused."), "Sharing paused."},
      {"stale session", true, true, std::nullopt, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    HostRig rig;
    MemoryPhone phone(rig);
    const Uuid session = phone.pairAndApprove();
    const std::optional<Uuid> target =
        test.named ? std::optional<Uuid>(test.stale ? Uuid::random() : session) : std::nullopt;
    // Two separate calls, because leaving the reason out is what brings in the host's default
    // text.
    if (test.reason) {
      rig.host->disconnect(target, *test.reason);
    } else {
      rig.host->disconnect(target);
    }
    rig.run();
    if (test.expected.empty()) {
      EXPECT_FALSE(phone.closed());
      EXPECT_EQ(rig.count("closed"), 0u);
    } else {
      EXPECT_TRUE(phone.closed());
      EXPECT_EQ(rig.last("closed")->text, test.expected);
      EXPECT_TRUE(phone.sealedTypes().empty());  // nothing is sent first
    }
  }
}

// MARK: approval, decline, forgetting

TEST(LANHostApproval, ApproveActsOnlyOnAConfirmedUndeclinedPairing) {
  HostRig rig;
  MemoryPhone phone(rig);
  ASSERT_TRUE(phone.handshake());
  const Uuid session = rig.last("pairing")->session;
  // An approval that comes too early is ignored and not remembered: after the confirmation below
  // the phone still receives nothing.
  rig.host->approve(session);  // before "confirm"
  rig.run();
  EXPECT_TRUE(phone.sealedTypes().empty());
  phone.sendSealed({{"type", "confirm"}});
  rig.host->approve(Uuid::random());
  rig.run();
  EXPECT_TRUE(phone.sealedTypes().empty());
  // Both calls are made before the queue runs. The decline came first, so the approval after it
  // must have no effect, and nothing may be stored.
  rig.host->deny(session);
  rig.host->approve(session);
  EXPECT_EQ(phone.sealedTypes(), std::vector<std::string>{"denied"});
  EXPECT_EQ(rig.count("approved"), 0u);
  EXPECT_EQ(rig.store->count(), 0u);
}

TEST(LANHostApproval, ApprovalLongAfterConfirmIsNotTakenForSilence) {
  HostRig rig;
  MemoryPhone phone(rig);
  const Uuid session = phone.pairAndConfirm();
  // The user takes 60 seconds to approve; the phone sends nothing meanwhile.
  rig.advance(60);
  rig.host->approve(session);
  phone.sealedTypes();
  // The count starts at the approval: after 30 seconds the session is open, and after 36 it has
  // closed for silence.
  rig.advance(30);
  EXPECT_EQ(rig.count("closed"), 0u);
  rig.advance(6);
  EXPECT_EQ(rig.last("closed")->text, "The Vela stopped responding.");
}

TEST(LANHostApproval, StoreFailuresAtApprovalCloseThePairing) {
  struct Case {
    const char* label;
    std::function<void(MemoryTrustStore&)> prepare;
    std::string trustError;
  };
  const Case cases[] = {
      {"twenty remembered",
       [](MemoryTrustStore& store) {
         // Twenty records fill the store up to the limit. They are saved without the host, so they
         // cause no events and the pairing below is the twenty-first.
         for (int i = 0; i < 20; ++i) rememberPhone(store, "Phone " + std::to_string(i));
       },
       "You’ve remembered 20 devices. Forget a device in Devices before pairing another."},
      {"list fails",
       [](MemoryTrustStore& store) {
         store.failNext(MemoryTrustStore::Operation::list, "list failed");
       },
       "list failed"},
      {"save fails",
       [](MemoryTrustStore& store) {
         store.failNext(MemoryTrustStore::Operation::save, "save failed");
       },
       "save failed"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    HostRig rig;
    test.prepare(*rig.store);
    MemoryPhone phone(rig);
    const Uuid session = phone.pairAndConfirm();
    rig.host->approve(session);
    rig.run();
    // A phone that could not be stored must not hear "approved" first, or it would believe in a
    // pairing that the host has no record of.
    EXPECT_TRUE(phone.sealedTypes().empty());
    EXPECT_TRUE(phone.closed());
    const auto kinds = rig.kinds();
    // Guards the iterator arithmetic below, which needs at least two events.
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(kinds.end() - 2, kinds.end()),
              (std::vector<std::string>{"trustError", "closed"}));
    EXPECT_EQ(rig.last("trustError")->text, test.trustError);
    EXPECT_EQ(rig.last("closed")->text,
              "This device could not be remembered. Pair again after checking the Mac.");
    EXPECT_EQ(rig.count("approved"), 0u);
  }
}

TEST(LANHostApproval, StoreReadFailureDuringHelloIsReportedAndCloses) {
  HostRig rig;
  MemoryPhone phone(rig, "Pixel", Bytes(16, 3));
  rig.store->failNext(MemoryTrustStore::Operation::read, "keyring locked");
  phone.sendPlain(phone.session().commitMessage());
  // The host still answers the commit normally, although the phone has named an identity. The
  // store is read when the hello arrives, so the prepared failure shows up there.
  phone.session().acceptHostCommit(*phone.nextPlain());
  phone.sendPlain(phone.session().helloMessage());
  EXPECT_EQ(rig.kinds(), (std::vector<std::string>{"listening", "trustError", "closed"}));
  EXPECT_EQ(rig.last("trustError")->text, "keyring locked");
  // The store's own message goes out as the trust error, while the reason for closing stays the
  // generic one.
  EXPECT_EQ(rig.last("closed")->text, couldNotVerify);
}

TEST(LANHostApproval, EveryReadOfTheStoreThatWorksIsReported) {
  HostRig rig;
  const auto device = rememberPhone(*rig.store, "Remembered");
  // A phone that names no remembered identity needs no read.
  MemoryPhone fresh(rig);
  ASSERT_TRUE(fresh.handshake());
  EXPECT_EQ(rig.storeReads, 0u);
  rig.host->disconnect(std::nullopt);
  rig.run();
  rig.advance(2.0);

  // The remembered road reads at the hello, at the proof and once more before approving.
  MemoryPhone remembered(rig, "Pixel", device.id);
  // resume() sends its proof and drains the queue, so the approval has already been reported when
  // it returns.
  remembered.resume(device.secret.view());
  EXPECT_EQ(rig.count("approved"), 1u);
  EXPECT_EQ(rig.storeReads, 3u);
  rig.host->disconnect(std::nullopt);
  rig.run();
  rig.advance(2.0);

  // A failed read is a trust error, not a read.
  rig.store->failNext(MemoryTrustStore::Operation::read, "keyring locked");
  MemoryPhone refused(rig, "Pixel", device.id);
  // The handshake gives no result here, because the host closes at the hello. The count of reads
  // therefore stays at 3.
  refused.handshake();
  EXPECT_TRUE(refused.closed());
  EXPECT_EQ(rig.storeReads, 3u);
  rig.advance(2.0);

  // An identity the store does not know is a read that worked.
  MemoryPhone unknown(rig, "Pixel", Bytes(16, 9));
  // If the handshake gave nothing, the empty JSON value makes this comparison fail instead of
  // reading an empty optional.
  EXPECT_EQ(unknown.handshake().value_or(json{})["type"], "pairRequired");
  EXPECT_EQ(rig.storeReads, 4u);
}

TEST(LANHostDecline, PlaintextPhaseDeclineSendsNothingAndClosesASecondLater) {
  const Uuid known = Uuid::random();
  RigOptions options;
  // No event names the session before the hello, so the test chooses the identity itself to have
  // something to decline.
  options.makeSessionID = [known] { return known; };
  HostRig rig(options);
  MemoryPhone phone(rig);
  phone.sendPlain(phone.session().commitMessage());
  ASSERT_TRUE(phone.nextPlain());
  rig.host->deny(known);
  rig.run();
  phone.sendPlain(phone.session().helloMessage());  // ignored while declining
  EXPECT_FALSE(phone.nextBody());
  // The close has to wait for a full second: nothing after 0.9, and then the report once another
  // 0.1 has passed.
  rig.advance(0.9);
  EXPECT_EQ(rig.count("closed"), 0u);
  rig.advance(0.1);
  ASSERT_EQ(rig.count("closed"), 1u);
  EXPECT_EQ(rig.last("closed")->session, known);
  EXPECT_EQ(rig.last("closed")->text, "Pairing declined on the Mac.");
  EXPECT_FALSE(phone.nextBody());
}

TEST(LANHostDecline, DeniedReachesThePhoneBeforeTheConnectionEnds) {
  HostRig rig;
  MemoryPhone phone(rig);
  const Uuid session = phone.pairAndConfirm();
  // Keeps the send from completing, so that the test can look at the time between writing "denied"
  // and the network taking it.
  phone.end().holdSends(true);
  rig.host->deny(session);
  rig.run();
  EXPECT_EQ(phone.sealedTypes(), std::vector<std::string>{"denied"});
  // Messages are ignored while declining, even ones that would otherwise close the connection.
  phone.sendSealed({{"type", "ping"}});
  EXPECT_EQ(rig.count("closed"), 0u);
  // Once "denied" is handed to the network the sending side ends; the connection stays readable.
  phone.end().completeSends(1);
  rig.run();
  EXPECT_TRUE(phone.end().sendingShutDown());
  EXPECT_FALSE(phone.closed());
  // The phone read it and hangs up: now the connection closes.
  phone.end().endStream();
  rig.run();
  EXPECT_TRUE(phone.closed());
  // The phone ended the stream, but the reason is still the decline, and it is reported once.
  EXPECT_EQ(rig.last("closed")->text, "Pairing declined on the Mac.");
  EXPECT_EQ(rig.count("closed"), 1u);
}

TEST(LANHostDecline, SealedDeclineEndsWithinASecondIfThePhoneStaysConnected) {
  HostRig rig;
  MemoryPhone phone(rig);
  const Uuid session = phone.pairAndConfirm();
  rig.host->deny(session);
  rig.run();
  EXPECT_EQ(phone.sealedTypes(), std::vector<std::string>{"denied"});
  // This phone neither hangs up nor answers, so a timer has to end the connection. It stays open
  // at 0.9 seconds and closes at 1.0.
  rig.advance(0.9);
  EXPECT_EQ(rig.count("closed"), 0u);
  rig.advance(0.1);
  EXPECT_EQ(rig.last("closed")->text, "Pairing declined on the Mac.");
  EXPECT_TRUE(phone.closed());
  EXPECT_EQ(rig.count("closed"), 1u);
}

TEST(LANHostForget, ForgettingTheConnectedPhoneClosesItAndReportsTheList) {
  HostRig rig;
  const auto mine = rememberPhone(*rig.store, "Mine");
  const auto other = rememberPhone(*rig.store, "Other");
  MemoryPhone phone(rig, "Pixel", mine.id);
  phone.resume(mine.secret.view());
  // Takes the "approved" message off the connection, which resume() leaves unread.
  phone.sealedTypes();

  // Forgetting another phone shortens the list from two records to one and must leave the
  // connected phone alone.
  rig.host->forget(other.id);
  rig.run();
  EXPECT_FALSE(phone.closed());
  EXPECT_EQ(rig.last("trustedDevices")->devices.size(), 1u);

  rig.host->forget(mine.id);
  rig.run();
  EXPECT_TRUE(phone.closed());
  EXPECT_EQ(rig.last("closed")->text, "Device forgotten. Pair again to connect.");
  EXPECT_TRUE(rig.last("trustedDevices")->devices.empty());
  // The session is closed before the new list is reported, so the owner never sees a list without
  // a phone that is still connected.
  EXPECT_EQ(rig.kinds().back(), "trustedDevices");
}

TEST(LANHostForget, FailuresAreReportedAndChangeNothing) {
  HostRig rig;
  const auto mine = rememberPhone(*rig.store, "Mine");
  MemoryPhone phone(rig, "Pixel", mine.id);
  phone.resume(mine.secret.view());
  // Armed after the resume, so that the connection is already approved when the removal fails.
  rig.store->failNext(MemoryTrustStore::Operation::remove, "remove failed");
  rig.host->forget(mine.id);
  rig.run();
  // The record could not be removed, so the session goes on and no new list is reported.
  EXPECT_FALSE(phone.closed());
  EXPECT_EQ(rig.last("trustError")->text, "remove failed");
  EXPECT_EQ(rig.count("trustedDevices"), 0u);
}

TEST(LANHostForget, RefreshReadsTheStoreOnlyWhenSomeoneListens) {
  HostRig rig;
  rememberPhone(*rig.store, "Mine");
  auto listener = std::move(rig.host->onTrustedDevicesChanged);
  // A moved-from std::function is left in an unspecified state, so it is cleared explicitly to
  // make sure that nobody is listening.
  rig.host->onTrustedDevicesChanged = nullptr;
  // A prepared failure works as a tripwire: any listing of the store would use it up and report
  // it.
  rig.store->failNext(MemoryTrustStore::Operation::list, "should not be read");
  rig.host->refreshTrustedDevices();
  rig.run();
  EXPECT_EQ(rig.count("trustError"), 0u);
  rig.host->onTrustedDevicesChanged = std::move(listener);
  // The failure is still there, which proves that the earlier refresh did not touch the store.
  rig.host->refreshTrustedDevices();  // consumes the failure set above
  rig.run();
  EXPECT_EQ(rig.last("trustError")->text, "should not be read");
  rig.host->refreshTrustedDevices();
  rig.run();
  // Of the three refreshes the last one alone delivers a list: the first had no listener and the
  // second met the failure.
  ASSERT_EQ(rig.count("trustedDevices"), 1u);
  EXPECT_EQ(rig.last("trustedDevices")->devices[0].name, "Mine");
}

}  // namespace
}  // namespace tessavue::testing
