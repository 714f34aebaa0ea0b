// media-harness as a child process, driven as an outside test driver would, with the test phone
// on loopback TCP.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/big_endian.hpp"
#include "tests/meeting/h264_test_stream.hpp"
#include "tests/meeting/quadrant_colours.hpp"
#include "tests/meeting/sine_tone.hpp"
#include "tests/phone/media_phone.hpp"
#include "tests/session/session_harness_driver.hpp"
#include "tests/support/pulse_audio_server.hpp"

// Drives the harness program from both of its sides: JSON operations and events over its standard
// streams, and sealed media frames over a loopback socket. A running harness first reports its
// port; a phone with the same secret then connects, asks for media, and gets it once the test
// answers with a "status" operation. The two sides are read separately, so a test waits for the
// event or frame that proves one step before it starts the next. The desktop sound test also runs
// its own PulseAudio server and passes its settings to the child through the environment. The
// colour test at the end needs no child at all.
extern char** environ;

namespace tessavue::testing {
namespace {

using nlohmann::json;

// The child receives these 32 bytes as base64 on its command line and the phone receives them raw.
// Both must hold the same value, or the phone cannot be accepted.
const Bytes secret(32, 0x77);

// Puts the secret first and the extras after it, so {"--system-audio"} becomes "--secret", the
// base64 text, "--system-audio".
std::vector<std::string> harnessArguments(std::vector<std::string> extra) {
  std::vector<std::string> arguments{"--secret", base64Encode(secret)};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

// A child that is already listening when the constructor returns, so a test can connect at once
// without polling for the port.
struct RunningHarness {
  explicit RunningHarness(std::vector<std::string> extra = {},
                          std::optional<std::vector<std::string>> environment = std::nullopt)
      : harness(harnessArguments(std::move(extra)), std::move(environment)) {
    // Throws because GoogleTest's ASSERT macros return from the function and cannot be used in a
    // constructor; the exception fails the test before anyone uses port 0.
    const auto listening = harness.nextEvent("listening");
    if (!listening) throw std::runtime_error("media-harness did not listen");
    port = (*listening)["port"].get<std::uint16_t>();
  }

  // Null stands for a refused connection as well as a failed handshake, so callers check it before
  // use. One test relies on the null to show that the port is closed.
  std::unique_ptr<phone::MediaPhoneClient> acceptedPhone() {
    auto phone = phone::MediaPhoneClient::connect(port, secret);
    if (!phone || !phone->accept()) return nullptr;
    return phone;
  }

  SessionHarnessDriver harness;
  std::uint16_t port = 0;
};

TEST(MediaHarness, RefusesBadArguments) {
  // In order: no secret, a secret one byte short, text that is not base64, a port above 65,535,
  // and an option refused although the secret is good.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--secret", base64Encode(Bytes(31, 1))},
      {"--secret", "not base64!"},
      {"--secret", base64Encode(secret), "--port", "70000"},
      {"--secret", base64Encode(secret), "--camera"},
  };
  for (const auto& arguments : cases) {
    SessionHarnessDriver harness(arguments);
    // Exit status 2 marks refused arguments, as opposed to the 0 that the other tests expect from
    // a normal end.
    EXPECT_EQ(harness.wait(5.0), 2);
  }
}

TEST(MediaHarness, ReportsThePhonesRequestsAndItsMicrophoneAndCarriesStatusAndSound) {
  RunningHarness running;
  auto phone = running.acceptedPhone();
  ASSERT_TRUE(phone);

  // The flags are sound, microphone, camera. The camera is left out on purpose, which decides what
  // the status below may grant.
  ASSERT_TRUE(phone->sendRaw(phone->stream().state(true, true, false)));
  EXPECT_EQ(
      running.harness.nextEvent("requestedState"),
      (json{
          {"event", "requestedState"}, {"sound", true}, {"microphone", true}, {"camera", false}}));

  // The desktop offers all three, but the phone never asked for the camera, so the status it
  // receives says false for it.
  running.harness.send({{"op", "status"},
                        {"sound", true},
                        {"microphone", true},
                        {"camera", true},
                        {"message", "On."}});
  EXPECT_EQ(phone->receiveControl(), (json{{"type", "mediaStatus"},
                                           {"sound", true},
                                           {"microphone", true},
                                           {"camera", false},
                                           {"message", "On."}}));

  // 3,840 bytes are 20 ms of stereo: 960 frames at 48 kHz, four bytes each.
  const Bytes pcm(3840, 3);
  running.harness.send({{"op", "audio"}, {"pcm", base64Encode(pcm)}, {"timestamp", 40000}});
  const auto sound = phone->receive();
  ASSERT_TRUE(sound);
  // Type 4 is sound. Its payload is the timestamp as eight big-endian bytes followed by the PCM,
  // unchanged.
  EXPECT_EQ(sound->type, 4);
  EXPECT_EQ(sound->payload, concatenate(encodeBigEndianUInt64(40000), pcm));

  // 960 samples of two bytes each. The event reports the count of samples, not the 1,920 bytes.
  ASSERT_TRUE(phone->sendRaw(phone->stream().audio(123456, Bytes(960 * 2, 1))));
  EXPECT_EQ(running.harness.nextEvent("microphone"),
            (json{{"event", "microphone"}, {"samples", 960}, {"timestamp", 123456}}));

  // As in the program, the end of the accepted connection ends the offer: reported once, the port
  // closed, and the harness ends without being told.
  phone->shutdownSending();
  // Comparing the whole list, not just its last entry, also catches a second "closed" or an
  // unexpected event in between.
  EXPECT_EQ(running.harness.until("offerEnded"),
            (std::vector<json>{{{"event", "closed"}, {"reason", "Meeting connection ended."}},
                               {{"event", "offerEnded"}}}));
  EXPECT_EQ(running.harness.wait(5.0), 0);
  EXPECT_FALSE(running.acceptedPhone());
}

TEST(MediaHarness, TheEndOfInputEndsTheOfferOnceEvenWhileThePhoneCloses) {
  // The phone's own close and the stop race to report the end; either way it is reported once.
  for (int run = 0; run < 25; ++run) {
    SCOPED_TRACE(run);
    RunningHarness running;
    auto phone = running.acceptedPhone();
    ASSERT_TRUE(phone);
    // Even runs end the phone's side before the input is closed and odd runs after it, so both
    // orders of the race are tried.
    if (run % 2 == 0) phone->shutdownSending();
    running.harness.closeInput();
    if (run % 2 == 1) phone->shutdownSending();
    const auto events = running.harness.until("offerEnded");
    // The count is asserted first because the next lines index the list. The reason is not
    // compared, as it depends on which side won.
    ASSERT_EQ(events.size(), 2u) << running.harness.printed();
    EXPECT_EQ(events[0]["event"], "closed");
    EXPECT_EQ(events[1]["event"], "offerEnded");
    EXPECT_EQ(running.harness.wait(5.0), 0) << running.harness.printed();
  }
}

TEST(MediaHarness, MalformedLinesAreReportedAndChangeNothing) {
  RunningHarness running;
  auto phone = running.acceptedPhone();
  ASSERT_TRUE(phone);
  // The faults are, in order: not an object, an "op" that is no string, an unknown "op", a number
  // for a flag, a missing message, bad base64, and a timestamp that is negative, fractional or
  // absent.
  const std::vector<json> operations = {
      json::array({1, 2}),
      {{"op", 5}},
      {{"op", "dance"}},
      {{"op", "status"}, {"sound", 1}, {"microphone", true}, {"camera", true}, {"message", ""}},
      {{"op", "status"}, {"sound", true}, {"microphone", true}, {"camera", true}},
      {{"op", "audio"}, {"pcm", "%%%"}, {"timestamp", 1}},
      {{"op", "audio"}, {"pcm", base64Encode(Bytes(4, 1))}, {"timestamp", -1}},
      {{"op", "audio"}, {"pcm", base64Encode(Bytes(4, 1))}, {"timestamp", 1.5}},
      {{"op", "audio"}, {"pcm", base64Encode(Bytes(4, 1))}},
  };
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.dump());
    running.harness.send(operation);
    // Takes the very next event instead of searching for an "error", so anything else printed
    // first fails the test.
    const auto event = running.harness.next();
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["event"], "error");
    EXPECT_TRUE((*event)["message"].is_string());
  }
  // Nothing reached the phone: its ping is the first thing answered.
  ASSERT_TRUE(phone->sendRaw(phone->stream().control({{"type", "mediaPing"}})));
  EXPECT_EQ(phone->receiveControl(), (json{{"type", "mediaPong"}}));

  // After nine refused lines the harness still obeys a good one. The reason names a stop by the
  // desktop, unlike the one given when the phone leaves.
  running.harness.send({{"op", "stop"}});
  EXPECT_EQ(running.harness.nextEvent("closed"),
            (json{{"event", "closed"}, {"reason", "Meeting sharing stopped."}}));
  EXPECT_TRUE(phone->waitForClose());
  EXPECT_EQ(running.harness.wait(5.0), 0);
}

TEST(MediaHarness, SystemAudioIsAcceptedAsAnOption) {
  // No phone connects, so no sound is ever granted; this shows only that the option is taken and
  // that the harness still ends normally.
  SessionHarnessDriver harness({"--secret", base64Encode(secret), "--system-audio"});
  EXPECT_TRUE(harness.nextEvent("listening"));
  harness.closeInput();
  EXPECT_EQ(harness.wait(5.0), 0);
}

// "RRGGBB" as the harness prints it.
std::optional<Colour> colourOf(const json& text) {
  if (!text.is_string() || text.get<std::string>().size() != 6) return std::nullopt;
  const auto value = std::stoul(text.get<std::string>(), nullptr, 16);
  // Each cast keeps the low eight bits. For "123456" the shifts give 0x12, then 0x1234 cut to
  // 0x34, then 0x123456 cut to 0x56.
  return Colour{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                static_cast<std::uint8_t>(value)};
}

// Grants the phone what it asks for and waits until the phone heard so.
void grant(RunningHarness& running, phone::MediaPhoneClient& phone, bool sound, bool camera) {
  ASSERT_TRUE(phone.sendRaw(phone.stream().state(sound, false, camera)));
  // The status must not overtake the request: a grant covers only what has been asked for, so an
  // early one would grant nothing.
  ASSERT_TRUE(running.harness.nextEvent("requestedState"));
  running.harness.send({{"op", "status"},
                        {"sound", sound},
                        {"microphone", false},
                        {"camera", camera},
                        {"message", "Granted."}});
  // Once the phone has read the status the grant is in force, and what the test sends next is not
  // ignored for coming too soon.
  const auto status = phone.receiveControl();
  ASSERT_TRUE(status);
  ASSERT_EQ((*status)["type"], "mediaStatus");
  ASSERT_EQ((*status)["sound"], sound);
  ASSERT_EQ((*status)["camera"], camera);
}

TEST(MediaHarness, DecodesThePhonesCameraIntoUprightQuadrantColours) {
  RunningHarness running;
  auto phone = running.acceptedPhone();
  ASSERT_TRUE(phone);
  grant(running, *phone, false, true);

  const auto& [red, green, blue, white] = testQuadrants;
  struct Case {
    std::uint8_t flags;
    int width;
    int height;
    Quadrants expected;  // top left, top right, bottom left, bottom right
  };
  // The source is red, green over blue, white. Turned clockwise, its left column read from the
  // bottom up becomes the top row, blue then red, and width and height change places.
  const std::vector<Case> cases{
      {0x00, 320, 240, {red, green, blue, white}},
      {0x04, 240, 320, {blue, red, white, green}},  // a quarter turn clockwise
      {0x10, 320, 240, {green, red, white, blue}},  // mirrored
  };
  // One encoded picture serves all the cases; only the flags sent with it differ, so a difference
  // in the result comes from them.
  const auto stream = makeH264Stream({.width = 320, .height = 240, .frames = 1});
  ASSERT_EQ(stream.size(), 1u);
  std::uint64_t timestamp = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.flags});
    // About one frame at 30 per second. Each case gets its own timestamp, 38,333 for the first,
    // which ties the event to the frame just sent.
    timestamp += 33'333;
    ASSERT_TRUE(phone->sendRaw(phone->stream().camera(c.flags, timestamp, stream[0])));
    const auto event = running.harness.nextEvent("camera");
    ASSERT_TRUE(event) << running.harness.printed();
    EXPECT_EQ((*event)["width"], c.width);
    EXPECT_EQ((*event)["height"], c.height);
    EXPECT_EQ((*event)["timestamp"], timestamp);
    // Must stay in the order of `expected`, since one index is used for both.
    const char* names[] = {"topLeft", "topRight", "bottomLeft", "bottomRight"};
    for (std::size_t q = 0; q < 4; ++q) {
      const auto seen = colourOf((*event)["quadrants"][names[q]]);
      ASSERT_TRUE(seen) << names[q];
      // YUV 4:2:0 and the encoder's quantisation move each channel a little.
      EXPECT_TRUE(near(*seen, c.expected[q]))
          << names[q] << ": " << (*event)["quadrants"][names[q]].dump();
    }
  }

  running.harness.send({{"op", "stop"}});
  EXPECT_TRUE(running.harness.nextEvent("closed"));
  EXPECT_EQ(running.harness.wait(5.0), 0);
}

// The test's environment with a PulseAudio server's client settings in place of its own.
std::vector<std::string> environmentFor(const PulseAudioServer& server) {
  const auto added = server.clientEnvironment();
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // Keeps the "=" in the name, so that "A=" replaces only "A=..." and leaves "AB=..." alone.
    const auto name = text.substr(0, text.find('=') + 1);
    const bool replaced = std::any_of(added.begin(), added.end(),
                                      [&](const std::string& a) { return a.rfind(name, 0) == 0; });
    // The old entry is left out, not merely followed by the new one, because programs differ in
    // which of two equal names they take.
    if (!replaced) environment.push_back(text);
  }
  environment.insert(environment.end(), added.begin(), added.end());
  return environment;
}

TEST(MediaHarness, SystemAudioReachesThePhoneOnlyWhileSoundIsGranted) {
  auto server = PulseAudioServer::start();
  ASSERT_TRUE(server) << "pulseaudio did not start";
  RunningHarness running({"--system-audio"}, environmentFor(*server));
  auto phone = running.acceptedPhone();
  ASSERT_TRUE(phone);

  constexpr double amplitude = 0.5;
  // The RMS of a sine is its peak divided by the square root of two: 16,383.5 / 1.414 is about
  // 11,585.
  const double expectedLevel = amplitude * 32767 / std::sqrt(2.0);
  // From a file: the whole tone through a pipe would hold the test up until most of it played.
  TemporaryFolder folder;
  const std::string tonePath = folder.path() + "/tone.raw";
  std::ofstream(tonePath, std::ios::binary) << sineTone(30.0, 440, amplitude);
  // A raw file has no header, so the format, rate and channels given here must match the samples
  // that were written.
  auto player = server->launch({"pacat", "--playback", "--raw", "--format=s16le", "--rate=48000",
                                "--channels=2", "--device=" + server->sinkName(), tonePath});
  ASSERT_TRUE(player);

  // Sound packets until `wanted` of them carried the tone; each is checked on the way.
  const auto receiveTone = [&](std::size_t wanted) {
    std::size_t loud = 0;
    std::optional<std::uint64_t> previous;
    // The bound keeps a missing tone from looping forever: 1,500 packets of 20 ms are 30 seconds
    // of sound.
    for (int frames = 0; frames < 1500 && loud < wanted; ++frames) {
      const auto frame = phone->receive(10.0);
      if (!frame) break;
      if (frame->type != 4) continue;
      ASSERT_EQ(frame->payload.size(), 8u + 3840u);
      const auto timestamp = decodeBigEndianUInt64(ByteView(frame->payload).first(8));
      // Consecutive packets are 20 ms apart; the host may have dropped some it could not send.
      if (previous) {
        EXPECT_GT(timestamp, *previous);
        // A gap of 60,000 passes as two dropped packets; one of 30,000 fails. `previous` starts
        // empty in each call, so timestamps are not compared across a restart of the capture.
        EXPECT_EQ((timestamp - *previous) % 20'000, 0u);
      }
      previous = timestamp;
      const double level = rmsLevel(ByteView(frame->payload).subspan(8));
      // Packets up to about 10,426 are taken as silence or the tone's edge and not counted. Louder
      // ones must lie between about 11,006 and 12,164.
      if (level > expectedLevel * 0.9) {
        EXPECT_NEAR(level, expectedLevel, expectedLevel * 0.05);
        ++loud;
      }
    }
    EXPECT_GE(loud, wanted) << "the tone did not come through";
  };
  // Whether the sound server has a recording stream (the capture) comes to `wanted` in time.
  const auto recording = [&](bool wanted) {
    // The shell's "-n" succeeds when the server lists a recording stream and "-z" when the list is
    // empty.
    const std::string test = wanted ? "-n" : "-z";
    // Starting and stopping a capture takes a moment, so the state is polled, for about five
    // seconds at most.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (server->run({"sh", "-c", "test " + test + " \"$(pactl list short source-outputs)\""})) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // What still arrives once sound is taken back: at most what was already on its way; and the
  // capture itself ends, not only the sending.
  const auto quietAfterRevoking = [&] {
    grant(running, *phone, false, false);
    int late = 0;
    // Ends after one second without a frame, or at the 26th sound packet. The 25 allowed are half
    // a second of sound.
    while (auto frame = phone->receive(1.0)) {
      if (frame->type == 4 && ++late > 25) break;
    }
    EXPECT_LE(late, 25) << "sound went on after it was taken back";
    EXPECT_TRUE(recording(false)) << "the capture still records";
  };

  // Checked before the first grant, so that a stream found later can only come from granting
  // sound.
  EXPECT_TRUE(recording(false)) << "recording before sound was granted";
  grant(running, *phone, true, false);
  receiveTone(20);
  EXPECT_TRUE(recording(true));
  quietAfterRevoking();
  // Granted again, the capture starts again.
  grant(running, *phone, true, false);
  receiveTone(20);
  quietAfterRevoking();

  running.harness.send({{"op", "stop"}});
  EXPECT_TRUE(running.harness.nextEvent("closed"));
  EXPECT_EQ(running.harness.wait(5.0), 0);
  player->stop();
}

TEST(QuadrantColours, CentreOfEachQuarterAsRRGGBB) {
  auto image = BGRAImage::blank(8, 4);
  // Fills one quarter, four pixels wide and two high, writing the bytes in the image's order:
  // blue, green, red, alpha.
  const auto paint = [&](int x0, int y0, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (int y = y0; y < y0 + 2; ++y) {
      for (int x = x0; x < x0 + 4; ++x) {
        std::uint8_t* pixel = image.row(y) + x * 4;
        pixel[0] = b;
        pixel[1] = g;
        pixel[2] = r;
        pixel[3] = 255;
      }
    }
  };
  paint(0, 0, 0xFF, 0, 0);
  paint(4, 0, 0, 0xFF, 0);
  paint(0, 2, 0, 0, 0xFF);
  // Three different channel values: if red and blue were swapped, this would read "563412".
  paint(4, 2, 0x12, 0x34, 0x56);
  EXPECT_EQ(quadrantColours(image), (json{{"topLeft", "FF0000"},
                                          {"topRight", "00FF00"},
                                          {"bottomLeft", "0000FF"},
                                          {"bottomRight", "123456"}}));
}

}  // namespace
}  // namespace tessavue::testing
