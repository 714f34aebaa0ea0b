/*
 * Drives the meeting cipher and the meeting payload parsers directly, with no connection between
 * them. Fixed vectors from a JSON file pin key derivation and sealing, then pairs of ciphers built
 * from one secret but in opposite roles seal and open each other's frames. Those pairs carry
 * state: each direction counts its frames, so the order of seal and open calls within a test
 * matters. Parser tests run tables of payloads at and just past each limit and compare refusals by
 * their exact text. The last test runs the cipher in a child process and searches its core for the
 * secret and both keys.
 */
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/meeting/media_protocol_labels.hpp"
#include "app/meeting/meeting_cipher.hpp"
#include "app/meeting/meeting_wire.hpp"
#include "app/session/wire_error.hpp"
#include "common/big_endian.hpp"
#include "common/text.hpp"
#include "platform/crypto.hpp"
#include "tests/phone/media_phone.hpp"
#include "tests/support/core_dump.hpp"

namespace tessavue {
namespace {

using nlohmann::json;

// Takes two digits at a time, so "0aff" gives 0x0a and 0xff. An odd last digit is dropped, and a
// pair that doesn't start with a number makes std::stoul throw.
Bytes hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Reads the file afresh on each call. If it can't be opened, the parser meets empty input and
// throws, which fails the calling test.
json vectors() {
  std::ifstream file(TESSAVUE_MEDIA_VECTORS);
  return json::parse(file);
}

// Turns the outcome into text that a test can compare: empty when nothing was thrown, the bare
// message for a WireError, and "other: " before the message of another standard exception.
// Expecting a bare message therefore checks the exception's type as well as its words.
std::string wireErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const WireError& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return "";
}

Bytes filled(std::size_t size, std::uint8_t value = 0x5a) { return Bytes(size, value); }

// MARK: keys and sealing against python3-cryptography

TEST(MeetingCipherVectors, DirectionKeysAndFirstFramesMatchIndependentValues) {
  // The parsed document needs a name here: looping directly over vectors()["cases"] would leave
  // the loop with a reference into a destroyed temporary.
  const json all = vectors();
  for (const auto& entry : all["cases"]) {
    SCOPED_TRACE(entry["name"].get<std::string>());
    const Bytes secret = hex(entry["secret"]);
    const Bytes server = hex(entry["serverNonce"]);
    const Bytes client = hex(entry["clientNonce"]);
    // The label is the one input that differs between the two derivations, so it alone separates
    // the sending key from the receiving key.
    EXPECT_EQ(MeetingCipher::directionKey(secret, server, client, media_labels::macToPhone).bytes(),
              hex(entry["macToPhoneKey"]));
    EXPECT_EQ(MeetingCipher::directionKey(secret, server, client, media_labels::phoneToMac).bytes(),
              hex(entry["phoneToMacKey"]));

    MeetingCipher host(secret, server, client, /*isServer=*/true);
    for (const auto& frame : entry["hostFrames"]) {
      // The first argument sets the send counter, the second the receive counter. Moving it lets
      // each vector stand at its own sequence number without sealing all the frames before it. The
      // vectors hold these numbers as strings, hence the conversion.
      host.setSequencesForTesting(std::stoull(frame["sequence"].get<std::string>()), 0);
      EXPECT_EQ(host.seal(frame["type"], hex(frame["payload"])), hex(frame["sealed"]));
    }
    for (const auto& frame : entry["phoneFrames"]) {
      host.setSequencesForTesting(0, std::stoull(frame["sequence"].get<std::string>()));
      const auto opened = host.open(hex(frame["sealed"]));
      EXPECT_EQ(opened.type, frame["type"].get<int>());
      EXPECT_EQ(opened.payload, hex(frame["payload"]));
    }
  }
}

TEST(MeetingCipherVectors, TheTestPhoneDerivesTheSameKeys) {
  // Copies the first case out of the temporary document, so the entry stays valid after this
  // statement.
  const auto entry = vectors()["cases"][0];
  const Bytes secret = hex(entry["secret"]);
  const Bytes server = hex(entry["serverNonce"]);
  const Bytes client = hex(entry["clientNonce"]);
  EXPECT_EQ(phone::mediaDirectionKey(secret, server, client, phone::media_labels::hostToPhone),
            hex(entry["macToPhoneKey"]));
  EXPECT_EQ(phone::mediaDirectionKey(secret, server, client, phone::media_labels::phoneToHost),
            hex(entry["phoneToMacKey"]));
}

// MARK: cipher behaviour

struct Keyed {
  // Each input has its own fill byte, so exchanging two of them changes what the keys are derived
  // from.
  Bytes secret = filled(32, 1);
  Bytes server = filled(32, 2);
  Bytes client = filled(32, 3);
  // Members are initialised in the order of declaration, so the three inputs must stay above the
  // ciphers that read them. The last argument picks the role: true for the host, false for the
  // phone.
  MeetingCipher host{secret, server, client, true};
  MeetingCipher phone{secret, server, client, false};
};

TEST(MeetingCipher, EachSideOpensTheOthersFramesButNotItsOwn) {
  Keyed keys;
  const Bytes payload = bytesOf("{\"type\":\"mediaHello\"}");
  const auto fromPhone = keys.phone.seal(1, payload);
  const auto opened = keys.host.open(fromPhone);
  EXPECT_EQ(opened.type, 1);
  EXPECT_EQ(opened.payload, payload);
  const auto fromHost = keys.host.seal(4, payload);
  EXPECT_EQ(keys.phone.open(fromHost).payload, payload);

  // A host's frame offered to another host: its own key does not open it.
  MeetingCipher sealer(keys.secret, keys.server, keys.client, true);
  // Both hosts start at sequence 0, so the number matches and the refusal comes from the key: a
  // host opens with the phone's direction key, not with the one it seals with. That is why a
  // CryptoError is expected and not a WireError.
  MeetingCipher otherHost(keys.secret, keys.server, keys.client, true);
  EXPECT_THROW(otherHost.open(sealer.seal(1, payload)), crypto::CryptoError);
  // A frame that fails to open doesn't use up its sequence number; the genuine frame 0 would still
  // be the next one expected.
  EXPECT_EQ(otherHost.receiveSequence(), 0u);
}

TEST(MeetingCipher, SwappedNoncesGiveKeysThatFailAtTheFirstFrame) {
  Keyed keys;
  // Both nonces have the right size, so construction succeeds. The exchange shows only when a
  // frame is opened.
  MeetingCipher swapped(keys.secret, keys.client, keys.server, true);
  EXPECT_THROW(swapped.open(keys.phone.seal(1, bytesOf("{}"))), crypto::CryptoError);
}

TEST(MeetingCipher, RefusesInputsOfTheWrongSize) {
  const struct {
    std::size_t secret, server, client;
  } cases[] = {{31, 32, 32}, {33, 32, 32}, {32, 31, 32}, {32, 32, 0}, {0, 0, 0}};
  // The rows break one input at a time, a byte short, a byte long or empty, and the last leaves
  // all three empty. The same message is expected whichever input is wrong.
  for (const auto& sizes : cases) {
    EXPECT_EQ(wireErrorOf([&] {
                MeetingCipher(filled(sizes.secret), filled(sizes.server), filled(sizes.client),
                              true);
              }),
              "Invalid meeting keys.");
  }
}

TEST(MeetingCipher, SequencesMustFollowStrictly) {
  Keyed keys;
  // Both frames are sealed before either is opened, so numbers 0 and 1 are at hand to be offered
  // in the wrong order.
  const auto first = keys.phone.seal(1, bytesOf("a"));
  const auto second = keys.phone.seal(1, bytesOf("b"));
  // Sequence 1 before 0, then 0 twice.
  EXPECT_EQ(wireErrorOf([&] { keys.host.open(second); }), "Invalid meeting sequence.");
  // Succeeds only because the refused frame 1 left the receive counter at 0.
  keys.host.open(first);
  EXPECT_EQ(wireErrorOf([&] { keys.host.open(first); }), "Invalid meeting sequence.");
  keys.host.open(second);
  // The counter holds the next number expected: after frames 0 and 1 it is 2.
  EXPECT_EQ(keys.host.receiveSequence(), 2u);
}

TEST(MeetingCipher, FrameSizeBounds) {
  Keyed keys;
  const struct {
    std::size_t payload;
    bool seals;
  } cases[] = {{0, true},
               {MeetingWire::maximumPayloadSize, true},
               {MeetingWire::maximumPayloadSize + 1, false}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.payload);
    if (entry.seals) {
      const auto frame = keys.host.seal(5, filled(entry.payload));
      // Sealing adds 25 bytes whatever the payload, so an empty payload gives a 25-byte frame. The
      // 24 bytes tried below are one short of that.
      EXPECT_EQ(frame.size(), entry.payload + 25);
      EXPECT_EQ(keys.phone.open(frame).payload.size(), entry.payload);
    } else {
      EXPECT_EQ(wireErrorOf([&] { keys.host.seal(5, filled(entry.payload)); }),
                "Meeting message is too large.");
    }
  }
  // Ties the two limits together: the largest frame must be the largest payload plus those 25
  // bytes. Changing one constant alone fails here.
  EXPECT_EQ(keys.host.seal(1, filled(MeetingWire::maximumPayloadSize)).size(),
            MeetingWire::maximumFrameSize);
  // Too short and too long to be a frame at all.
  EXPECT_EQ(wireErrorOf([&] { keys.host.open(filled(24)); }), "Invalid meeting sequence.");
  EXPECT_EQ(wireErrorOf([&] { keys.host.open(filled(MeetingWire::maximumFrameSize + 1)); }),
            "Invalid meeting sequence.");
}

// A sender and a receiver that keep their buffers: frames sealed in parts after a length prefix
// equal the one-shot frames, a payload in parts that is too large in sum is refused with the buffer
// untouched, and a kept result holds exactly the newest payload.
TEST(MeetingCipher, KeptBuffersGiveTheSameFrames) {
  Keyed keys;
  // A second pair with the same keys and its own counters. Sealing both versions on one host would
  // give them different sequence numbers, and the frames could not be equal.
  Keyed oneShot;
  Bytes kept;
  // Starts with another type and more bytes than any payload below, so anything left over from
  // before shows in the comparison.
  MeetingCipher::Opened opened{9, filled(5000)};
  // Sizes fall so that each result is shorter than the one it replaces; a buffer that was not
  // shortened would keep old bytes at its end.
  for (const std::size_t size : {std::size_t{3000}, std::size_t{10}, std::size_t{0}}) {
    SCOPED_TRACE(size);
    const Bytes payload = filled(size);
    const std::size_t half = size / 2;
    const ByteView parts[] = {ByteView(payload).first(half), ByteView(payload).subspan(half)};
    // Four marker bytes stand where a length prefix would go. Sealing must append after them and
    // leave them as they are.
    kept.assign(4, 0xAA);
    keys.host.seal(2, parts, kept);
    EXPECT_EQ(Bytes(kept.begin() + 4, kept.end()), oneShot.host.seal(2, payload));
    EXPECT_EQ(Bytes(kept.begin(), kept.begin() + 4), Bytes(4, 0xAA));
    keys.phone.open(ByteView(kept).subspan(4), opened);
    EXPECT_EQ(opened.type, 2);
    EXPECT_EQ(opened.payload, payload);
  }
  const Bytes big = filled(MeetingWire::maximumPayloadSize);
  const ByteView tooLarge[] = {big, bytesOf("x")};
  kept.assign(4, 0xAA);
  EXPECT_EQ(wireErrorOf([&] { keys.host.seal(1, tooLarge, kept); }),
            "Meeting message is too large.");
  EXPECT_EQ(kept, Bytes(4, 0xAA));
  // One number for each of the three sizes in the loop; the refused frame took none.
  EXPECT_EQ(keys.host.sendSequence(), 3u);
}

TEST(MeetingCipher, CountersStopBeforeTwoToTheSixtyThird) {
  Keyed keys;
  // The last usable sequence number. Sealing and opening with it succeed and move the counters to
  // 2^63 - 1, where both directions refuse.
  constexpr std::uint64_t last = (std::uint64_t{1} << 63) - 2;
  keys.host.setSequencesForTesting(last, 0);
  keys.phone.setSequencesForTesting(0, last);
  EXPECT_EQ(keys.phone.open(keys.host.seal(1, bytesOf("x"))).payload, bytesOf("x"));
  // The payload is one byte: a used-up send counter is reported with the same words as an
  // oversized payload.
  EXPECT_EQ(wireErrorOf([&] { keys.host.seal(1, bytesOf("x")); }), "Meeting message is too large.");
  keys.host.setSequencesForTesting(0, last + 1);
  EXPECT_EQ(wireErrorOf([&] { keys.host.open(filled(40)); }), "Invalid meeting sequence.");
}

// MARK: payload parsing

TEST(MeetingWire, ControlParsing) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"type":"mediaHello"})", ""},
      {R"({"type":"mediaState","extra":[1,2]})", ""},
      {R"({"type":""})", "Invalid meeting message."},
      {R"({"type":5})", "Invalid meeting message."},
      {R"({"kind":"mediaHello"})", "Invalid meeting message."},
      {R"(["mediaHello"])", "Invalid meeting message."},
      {R"("mediaHello")", "Invalid meeting message."},
      {R"({"type":"mediaHello")", "other"},
      {"{\"type\":\"\xff\"}", "other"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    const auto error = wireErrorOf([&] { MeetingWire::parseControl(viewOf(entry.text)); });
    // Compares only as much as the row gives, so "other" matches whatever text the JSON library
    // adds. An empty expectation would match everything here, which is why the next check is
    // needed.
    EXPECT_EQ(error.substr(0, entry.error.size()), entry.error);
    EXPECT_EQ(error.empty(), entry.error.empty());
  }
  // Spaces after a JSON value are legal, so the padding changes the length and nothing else:
  // exactly the maximum parses, one more byte is refused.
  std::string padded = R"({"type":"mediaHello"})";
  padded.resize(MeetingWire::maximumControlSize, ' ');
  EXPECT_NO_THROW(MeetingWire::parseControl(viewOf(padded)));
  padded.push_back(' ');
  EXPECT_EQ(wireErrorOf([&] { MeetingWire::parseControl(viewOf(padded)); }),
            "Invalid meeting message.");
}

TEST(MeetingWire, StateParsingWantsThreeRealBooleans) {
  const struct {
    // A braced list of pairs that each begin with a string becomes a JSON object.
    json message;
    bool valid;
  } cases[] = {
      {{{"sound", true}, {"microphone", false}, {"camera", true}, {"extra", 1}}, true},
      {{{"sound", true}, {"microphone", false}, {"camera", 1}}, false},
      {{{"sound", true}, {"microphone", false}}, false},
      {{{"sound", "true"}, {"microphone", false}, {"camera", false}}, false},
      {{{"sound", nullptr}, {"microphone", false}, {"camera", false}}, false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.message.dump());
    if (entry.valid) {
      // The expected state is fixed, so another valid row must also carry sound on, microphone off
      // and camera on.
      EXPECT_EQ(MeetingMediaState::parse(entry.message), (MeetingMediaState{true, false, true}));
    } else {
      EXPECT_EQ(wireErrorOf([&] { MeetingMediaState::parse(entry.message); }),
                "Invalid meeting control.");
    }
  }
}

TEST(MeetingWire, AudioParsing) {
  const struct {
    // Eight bytes of timestamp come first, then 16-bit samples, from one to 960 for each channel.
    // Mono 1928 is 8 + 960 × 2 and stereo 3848 is 8 + 960 × 4. Stereo 3846 fails because 3838
    // bytes don't divide into 4-byte frames, and 3852 because it holds 961 of them.
    std::size_t size;
    std::size_t channels;
    bool valid;
  } cases[] = {
      {10, 1, true},   {1928, 1, true},  {1929, 1, false}, {1930, 1, false},
      {8, 1, false},   {9, 1, false},    {11, 1, false},   {12, 2, true},
      {3848, 2, true}, {3852, 2, false}, {3846, 2, false}, {0, 1, false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.size);
    // Builds more than is needed and cuts it to size, so short rows end inside or right after the
    // timestamp.
    Bytes payload = concatenate(encodeBigEndianUInt64(0x0102030405060708), filled(entry.size));
    payload.resize(entry.size);
    if (entry.valid) {
      const auto audio = MeetingWire::parseAudio(payload, entry.channels);
      EXPECT_EQ(audio.timestamp, 0x0102030405060708u);
      EXPECT_EQ(audio.pcm.size(), entry.size - 8);
    } else {
      EXPECT_EQ(wireErrorOf([&] { MeetingWire::parseAudio(payload, entry.channels); }),
                "Invalid meeting audio.");
    }
  }
  EXPECT_EQ(MeetingWire::parseAudio(filled(1928), 1).pcm.size() / 2, 960u);
}

TEST(MeetingWire, CameraParsing) {
  const struct {
    // One flag byte and eight timestamp bytes come before the picture data, which must hold at
    // least one byte: 10 passes and 9 does not. Flags may use the low five bits, so 0x1f is the
    // highest accepted and 0x20 the first refused.
    std::size_t size;
    std::uint8_t flags;
    bool valid;
  } cases[] = {
      {10, 0x00, true},
      {10, 0x1f, true},
      {9, 0x00, false},
      {10, 0x20, false},
      {10, 0xff, false},
      {MeetingWire::maximumCameraPayloadSize, 0x14, true},
      {MeetingWire::maximumCameraPayloadSize + 1, 0x14, false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.size);
    Bytes payload(entry.size, 0x65);
    // Needs a row size of at least 1.
    payload[0] = entry.flags;
    // Bytes 1 to 8 get the values 1 to 8, which read in big-endian order as 0x0102030405060708.
    for (int i = 1; i <= 8 && static_cast<std::size_t>(i) < payload.size(); ++i) {
      payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    if (entry.valid) {
      const auto camera = MeetingWire::parseCamera(payload);
      EXPECT_EQ(camera.flags, entry.flags);
      EXPECT_EQ(camera.timestamp, 0x0102030405060708u);
      EXPECT_EQ(camera.annexB.size(), entry.size - 9);
    } else {
      EXPECT_EQ(wireErrorOf([&] { MeetingWire::parseCamera(payload); }), "Invalid camera frame.");
    }
  }
}

// MARK: status message

TEST(MeetingWire, StatusMessageCarriesTheFirst512Characters) {
  std::string combining;  // "é" written as e + U+0301: one character, three bytes
  for (int i = 0; i < 600; ++i) combining += "e\xcc\x81";
  std::string emoji;  // four-byte sequences, so a byte cut would land inside one
  for (int i = 0; i < 600; ++i) emoji += "\xf0\x9f\x98\x80";
  // The limit counts characters as a reader sees them. 512 combined letters take 1536 bytes and
  // 512 emoji take 2048; counting code points would stop after 256 of the letters. The last row's
  // invalid byte becomes U+FFFD, three bytes long.
  const struct {
    std::string message;
    std::string expected;
  } cases[] = {
      {std::string(600, 'a'), std::string(512, 'a')},
      {"Meeting on.", "Meeting on."},
      {combining, combining.substr(0, 512 * 3)},
      {emoji, emoji.substr(0, 512 * 4)},
      {"ok \xff", "ok \xef\xbf\xbd"},
  };
  for (const auto& entry : cases) {
    const json status = MeetingWire::statusMessage(entry.message, {true, false, true});
    EXPECT_EQ(status["message"], entry.expected);
    EXPECT_TRUE(isValidUtf8(status["message"].get<std::string>()));
    // By default dump() throws on invalid UTF-8, so this shows that the message can be written
    // out.
    EXPECT_NO_THROW(status.dump());
  }
  const json status = MeetingWire::statusMessage("x", {true, false, true});
  // Compares the whole object, so an additional field fails too.
  EXPECT_EQ(status, (json{{"type", "mediaStatus"},
                          {"sound", true},
                          {"microphone", false},
                          {"camera", true},
                          {"message", "x"}}));
}

TEST(MeetingWire, NoncesAreFreshAndLengthPrefixIsBigEndian) {
  const auto a = MeetingWire::randomNonce();
  const auto b = MeetingWire::randomNonce();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  // 0x0102 has two different low bytes, so a reversed order would show. The prefix counts the
  // payload without its own four bytes: 258 in the prefix, 262 in all.
  const Bytes prefixed = MeetingWire::lengthPrefixed(filled(0x0102));
  EXPECT_EQ(prefixed.size(), 0x0106u);
  EXPECT_EQ(Bytes(prefixed.begin(), prefixed.begin() + 4), (Bytes{0, 0, 1, 2}));
}

// MARK: what a core of the program holds

TEST(MeetingCipherMemory, SecretAndKeysStayOutOfACore) {
  const Bytes server = filled(32, 0x11);
  const Bytes client = filled(32, 0x22);
  // The child's memory is its own, so the secret it makes can reach the test only through this
  // pipe, opened beforehand.
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  // Declared outside the work so that the secret and both ciphers still exist when it returns; as
  // locals they would be destroyed by then, and the core would say nothing about live keys.
  std::unique_ptr<crypto::SecretBytes> secret;
  std::unique_ptr<MeetingCipher> host;
  std::unique_ptr<MeetingCipher> phone;
  const auto core = testing::coreAfter([&] {
    // A fresh secret, as the coordinator makes one; the test learns it straight from its pages.
    secret = std::make_unique<crypto::SecretBytes>(std::size_t{32});
    // Writes directly from the secret's own pages: a copy in an ordinary buffer could itself turn
    // up in the core.
    if (!crypto::secureRandom(secret->writableView()) ||
        write(channel[1], secret->view().data(), secret->size()) != 32) {
      _exit(4);
    }
    host = std::make_unique<MeetingCipher>(secret->view(), server, client, /*isServer=*/true);
    phone = std::make_unique<MeetingCipher>(secret->view(), server, client, /*isServer=*/false);
    // One frame each way puts both direction keys to use on both sides before the core is taken.
    phone->open(host->seal(1, bytesOf(R"({"type":"mediaAccepted"})")));
    host->open(phone->seal(4, filled(10)));
  });
  // Must come before the read: with this end still open, a child that wrote nothing would leave
  // the read waiting forever. Closed, the read returns 0 and `complete` is false.
  close(channel[1]);
  Bytes learned(32);
  const bool complete = read(channel[0], learned.data(), learned.size()) == 32;
  close(channel[0]);
  if (!core) GTEST_SKIP() << "this machine writes no core file for the test's child";
  ASSERT_TRUE(complete);

  const auto text = [](ByteView bytes) { return std::string(bytes.begin(), bytes.end()); };
  EXPECT_FALSE(testing::coreMemoryHolds(*core, text(learned))) << "the meeting secret";
  // Derived here only after the child's core was taken, so these copies can't be what the search
  // finds.
  const auto macToPhone =
      MeetingCipher::directionKey(learned, server, client, media_labels::macToPhone);
  const auto phoneToMac =
      MeetingCipher::directionKey(learned, server, client, media_labels::phoneToMac);
  EXPECT_FALSE(testing::coreMemoryHolds(*core, text(macToPhone.view()))) << "the sending key";
  EXPECT_FALSE(testing::coreMemoryHolds(*core, text(phoneToMac.view()))) << "the receiving key";
}

}  // namespace
}  // namespace tessavue
