// media-harness as a child process, driven as an outside test driver would, with the test phone
// on loopback TCP.

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/big_endian.hpp"
#include "tests/meeting/quadrant_colours.hpp"
#include "tests/phone/media_phone.hpp"
#include "tests/session/session_harness_driver.hpp"

namespace tessavue::testing {
namespace {

using nlohmann::json;

const Bytes secret(32, 0x77);

struct RunningHarness {
  RunningHarness() : harness({"--secret", base64Encode(secret)}) {
    const auto listening = harness.nextEvent("listening");
    if (!listening) throw std::runtime_error("media-harness did not listen");
    port = (*listening)["port"].get<std::uint16_t>();
  }

  std::unique_ptr<phone::MediaPhoneClient> acceptedPhone() {
    auto phone = phone::MediaPhoneClient::connect(port, secret);
    if (!phone || !phone->accept()) return nullptr;
    return phone;
  }

  SessionHarnessDriver harness;
  std::uint16_t port = 0;
};

TEST(MediaHarness, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--secret", base64Encode(Bytes(31, 1))},
      {"--secret", "not base64!"},
      {"--secret", base64Encode(secret), "--port", "70000"},
      {"--secret", base64Encode(secret), "--camera"},
  };
  for (const auto& arguments : cases) {
    SessionHarnessDriver harness(arguments);
    EXPECT_EQ(harness.wait(5.0), 2);
  }
}

TEST(MediaHarness, ReportsThePhonesRequestsAndItsMicrophoneAndCarriesStatusAndSound) {
  RunningHarness running;
  auto phone = running.acceptedPhone();
  ASSERT_TRUE(phone);

  ASSERT_TRUE(phone->sendRaw(phone->stream().state(true, true, false)));
  EXPECT_EQ(
      running.harness.nextEvent("requestedState"),
      (json{
          {"event", "requestedState"}, {"sound", true}, {"microphone", true}, {"camera", false}}));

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

  const Bytes pcm(3840, 3);
  running.harness.send({{"op", "audio"}, {"pcm", base64Encode(pcm)}, {"timestamp", 40000}});
  const auto sound = phone->receive();
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->type, 4);
  EXPECT_EQ(sound->payload, concatenate(encodeBigEndianUInt64(40000), pcm));

  ASSERT_TRUE(phone->sendRaw(phone->stream().audio(123456, Bytes(960 * 2, 1))));
  EXPECT_EQ(running.harness.nextEvent("microphone"),
            (json{{"event", "microphone"}, {"samples", 960}, {"timestamp", 123456}}));

  phone->shutdownSending();
  EXPECT_EQ(running.harness.nextEvent("closed"),
            (json{{"event", "closed"}, {"reason", "Meeting connection ended."}}));

  // The host goes on listening for the next phone; end of input stops it.
  auto next = running.acceptedPhone();
  EXPECT_TRUE(next);
  running.harness.closeInput();
  EXPECT_EQ(running.harness.nextEvent("closed"),
            (json{{"event", "closed"}, {"reason", "Meeting sharing stopped."}}));
  EXPECT_EQ(running.harness.wait(5.0), 0);
}

TEST(MediaHarness, MalformedLinesAreReportedAndChangeNothing) {
  RunningHarness running;
  auto phone = running.acceptedPhone();
  ASSERT_TRUE(phone);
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
    const auto event = running.harness.next();
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["event"], "error");
    EXPECT_TRUE((*event)["message"].is_string());
  }
  // Nothing reached the phone: its ping is the first thing answered.
  ASSERT_TRUE(phone->sendRaw(phone->stream().control({{"type", "mediaPing"}})));
  EXPECT_EQ(phone->receiveControl(), (json{{"type", "mediaPong"}}));

  running.harness.send({{"op", "stop"}});
  EXPECT_EQ(running.harness.nextEvent("closed"),
            (json{{"event", "closed"}, {"reason", "Meeting sharing stopped."}}));
  EXPECT_TRUE(phone->waitForClose());
  EXPECT_EQ(running.harness.wait(5.0), 0);
}

TEST(MediaHarness, SystemAudioIsAcceptedAsAnOption) {
  SessionHarnessDriver harness({"--secret", base64Encode(secret), "--system-audio"});
  EXPECT_TRUE(harness.nextEvent("listening"));
  harness.closeInput();
  EXPECT_EQ(harness.wait(5.0), 0);
}

TEST(QuadrantColours, CentreOfEachQuarterAsRRGGBB) {
  auto image = BGRAImage::blank(8, 4);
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
  paint(4, 2, 0x12, 0x34, 0x56);
  EXPECT_EQ(quadrantColours(image), (json{{"topLeft", "FF0000"},
                                          {"topRight", "00FF00"},
                                          {"bottomLeft", "0000FF"},
                                          {"bottomRight", "123456"}}));
}

}  // namespace
}  // namespace tessavue::testing
