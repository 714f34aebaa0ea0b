// Screen frames from the session host to the test phone over real TCP on loopback: nothing before
// a status allows the screen, unnumbered frames one at a time, then numbered frames under the
// two-frame window with cumulative acknowledgements.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/big_endian.hpp"
#include "tests/phone/phone_client.hpp"
#include "tests/session/jpeg_stand_in.hpp"
#include "tests/session/lan_host_loopback_fixture.hpp"

namespace tessavue::testing {
namespace {

using nlohmann::json;
using phone::PhoneClient;

Bytes picture(std::uint8_t marker, std::size_t size = 64) { return jpegStandIn(marker, size); }

struct ScreenFrame {
  std::uint8_t kind = 0;
  std::uint64_t id = 0;  // 0 for an unnumbered frame
  Bytes jpeg;
};

class LANHostVideoLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    phone = PhoneClient::connect(host.port());
    ASSERT_TRUE(phone);
    session = pairAndConfirm(host, *phone);
    host.host->approve(session);
    ASSERT_TRUE(phone->receiveApprovalAndTrust());
    ASSERT_TRUE(host.waitFor("approved"));
  }
  void TearDown() override { EXPECT_EQ(host.count("closed"), 0u); }

  void submit(const Bytes& jpeg) {
    host.host->submitVideoFrame(jpeg, session);
    host.settle();  // the drain has run and handed any frame to the connection
  }

  // The next sealed message, which must be a screen frame.
  std::optional<ScreenFrame> nextFrame() {
    const auto opened = phone->receiveSealed();
    if (!opened) return std::nullopt;
    ScreenFrame frame{opened->kind, 0, opened->body};
    if (opened->kind == 3) {
      if (opened->body.size() < 8) return std::nullopt;
      frame.id = decodeBigEndianUInt64(opened->body);
      frame.jpeg.assign(opened->body.begin() + 8, opened->body.end());
    }
    return frame;
  }

  // The host answers a ping after everything it sent before; a screen frame sent meanwhile would
  // arrive first. So no frame is in the pipe when the very next message is the pong.
  void expectNothingBeforePong() {
    ASSERT_TRUE(phone->sendSealed({{"type", "ping"}}));
    const auto opened = phone->receiveSealed();
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->kind, 1) << "a screen frame arrived";
    EXPECT_EQ(json::parse(opened->body.begin(), opened->body.end())["type"], "pong");
  }

  void allowScreen() {
    host.host->sendStatus(session, true, true, "Ready");
    const auto status = phone->receiveSealedJSON();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["type"], "status");
    EXPECT_EQ((*status)["screenAllowed"], true);
  }

  void acknowledge(std::uint64_t id) {
    ASSERT_TRUE(phone->sendSealed({{"type", "frameAck"}, {"id", id}}));
  }

  LoopbackHost host{/*advertise=*/false};
  std::unique_ptr<PhoneClient> phone;
  Uuid session;
};

// "kind id marker size": a readable summary of a frame (or of the one expected).
std::string describe(std::uint8_t kind, std::uint64_t id, const Bytes& jpeg) {
  return std::to_string(kind) + " " + std::to_string(id) + " " +
         std::to_string(jpeg.size() > 2 ? jpeg[2] : -1) + " " + std::to_string(jpeg.size());
}

void expectFrame(const std::optional<ScreenFrame>& frame, std::uint8_t kind, std::uint64_t id,
                 const Bytes& jpeg) {
  ASSERT_TRUE(frame) << "no frame";
  EXPECT_EQ(describe(frame->kind, frame->id, frame->jpeg), describe(kind, id, jpeg));
  EXPECT_TRUE(frame->jpeg == jpeg) << "the picture's bytes differ";
}

TEST_F(LANHostVideoLoopback, FramesFollowTheStatusThenTheNumberedWindow) {
  // Every connection starts with the screen not allowed: the picture is dropped, not kept.
  submit(picture(1));
  expectNothingBeforePong();
  allowScreen();
  expectNothingBeforePong();

  // Unnumbered frames, each as it comes.
  for (const std::uint8_t marker : {2, 3}) {
    SCOPED_TRACE(static_cast<int>(marker));
    submit(picture(marker));
    expectFrame(nextFrame(), 2, 0, picture(marker));
  }

  // Numbered frames from 1 on; two may be unacknowledged at once.
  ASSERT_TRUE(phone->sendSealed({{"type", "videoReady"}, {"mode", "jpeg-ack-v1"}}));
  expectNothingBeforePong();  // and the host has switched before the next picture
  submit(picture(4));
  expectFrame(nextFrame(), 3, 1, picture(4));
  submit(picture(5));
  expectFrame(nextFrame(), 3, 2, picture(5));
  submit(picture(6));
  submit(picture(7));  // replaces 6, which never leaves
  expectNothingBeforePong();

  // Acknowledging 2 frees both slots; only the newest picture was waiting.
  acknowledge(2);
  expectFrame(nextFrame(), 3, 3, picture(7));
  expectNothingBeforePong();
  submit(picture(8));
  expectFrame(nextFrame(), 3, 4, picture(8));
  submit(picture(9));
  expectNothingBeforePong();
  // Acknowledging only the older frame frees one slot.
  acknowledge(3);
  expectFrame(nextFrame(), 3, 5, picture(9));
  submit(picture(10));
  expectNothingBeforePong();
  acknowledge(5);
  expectFrame(nextFrame(), 3, 6, picture(10));
}

// Each frame is sealed into the memory of the one sent before it, larger or smaller: it still
// arrives whole, byte for byte, whatever the size of its predecessor.
TEST_F(LANHostVideoLoopback, FramesOfAnySizeArriveWholeAfterEachOther) {
  allowScreen();
  ASSERT_TRUE(phone->sendSealed({{"type", "videoReady"}, {"mode", "jpeg-ack-v1"}}));
  expectNothingBeforePong();
  std::uint64_t id = 0;
  std::uint8_t marker = 0;
  for (const std::size_t size : {200'000, 3'000, 150'000, 3, 160'000, 160'001, 159'999}) {
    SCOPED_TRACE(size);
    Bytes jpeg = picture(++marker, size);
    for (std::size_t i = 3; i < jpeg.size(); i += 7) jpeg[i] = static_cast<std::uint8_t>(i);
    submit(jpeg);
    expectFrame(nextFrame(), 3, ++id, jpeg);
    acknowledge(id);
  }
  expectNothingBeforePong();
}

// Bytes the kernel may hold of one connection that its reader does not read: the host's send
// buffer at its largest plus the phone's receive buffer, which grows only while the phone reads.
std::size_t kernelBufferBound() {
  auto largest = [](const char* path, int field) -> std::size_t {
    std::ifstream file(path);
    std::size_t values[3] = {};
    if (!(file >> values[0] >> values[1] >> values[2])) return SIZE_MAX / 4;
    return values[field];
  };
  return largest("/proc/sys/net/ipv4/tcp_wmem", 2) + largest("/proc/sys/net/ipv4/tcp_rmem", 1);
}

TEST_F(LANHostVideoLoopback, AnUnnumberedFrameStillBeingSentHoldsBackTheNext) {
  const Bytes large = picture(1, maximumVideoSubmissionBytes);
  if (kernelBufferBound() >= large.size()) {
    GTEST_SKIP() << "socket buffers could take the whole frame at once";
  }
  allowScreen();
  // The phone reads nothing yet, so the large frame cannot be handed to the kernel whole and its
  // send stays unfinished while the next two pictures arrive.
  submit(large);
  submit(picture(2));
  submit(picture(3));  // replaces 2 before the first send completes
  expectFrame(nextFrame(), 2, 0, large);
  expectFrame(nextFrame(), 2, 0, picture(3));
  expectNothingBeforePong();
}

}  // namespace
}  // namespace tessavue::testing
