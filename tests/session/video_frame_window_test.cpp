#include "app/session/video_frame_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/session/wire_error.hpp"

namespace tessavue {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

class VideoFrameWindowTest : public ::testing::Test {
 protected:
  // Numbers and sends one frame of `size` bytes.
  VideoFrame send(std::size_t size = 10) {
    window.enqueue(Bytes(size, 0xAB));
    auto frame = window.nextFrame();
    EXPECT_TRUE(frame.has_value());
    return frame.value_or(VideoFrame{});
  }

  FakeClock clock{100.0};
  VideoFrameWindow window{clock};
};

TEST_F(VideoFrameWindowTest, KeepsTwoInFlightAndAcknowledgementOfTheNewerFreesBoth) {
  EXPECT_FALSE(window.nextFrame()) << "nothing pending";

  const auto first = send(3);
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(first.payload(), (Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0xAB, 0xAB, 0xAB}));
  clock.advance(0.010);
  EXPECT_EQ(send(4).id, 2u);

  // Full: the next JPEG waits, and a newer one replaces it before it is numbered.
  window.enqueue(bytesOf("old"));
  window.enqueue(bytesOf("newest"));
  EXPECT_FALSE(window.canSend());
  EXPECT_FALSE(window.nextFrame());
  EXPECT_TRUE(window.hasPending());
  EXPECT_EQ(window.supersededCount(), 1u);

  clock.advance(0.030);  // frame 1 is 40 ms old, frame 2 is 30 ms old
  window.acknowledge(json(2));
  EXPECT_TRUE(window.outstandingIDs().empty());
  EXPECT_EQ(window.acknowledgedCount(), 2u);
  EXPECT_EQ(window.lastAcknowledgedID(), 2u);
  EXPECT_NEAR(window.maximumAckMilliseconds(), 40.0, 1e-6);
  EXPECT_NEAR(window.averageAckMilliseconds(), 35.0, 1e-6);

  const auto third = window.nextFrame();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->id, 3u);
  EXPECT_EQ(third->jpeg, bytesOf("newest"));
  EXPECT_EQ(window.sentCount(), 3u);
  EXPECT_EQ(window.sentJPEGBytes(), 3u + 4u + 6u);
}

TEST_F(VideoFrameWindowTest, AcknowledgingTheOlderFrameKeepsTheNewerOutstanding) {
  send();
  send();
  window.acknowledge(json(1));
  EXPECT_THAT(window.outstandingIDs(), ElementsAre(2u));
  EXPECT_TRUE(window.canSend());
  EXPECT_EQ(send().id, 3u);
  EXPECT_THAT(window.outstandingIDs(), ElementsAre(2u, 3u));
}

TEST_F(VideoFrameWindowTest, ClearPendingDropsTheWaitingFrame) {
  send();
  send();
  window.enqueue(bytesOf("waiting"));
  window.clearPending();
  window.acknowledge(json(2));
  EXPECT_FALSE(window.nextFrame());
}

// Frames 1 and 2 are outstanding and nothing is acknowledged; every id here must be refused and
// leave the window as it was.
TEST_F(VideoFrameWindowTest, RefusesInvalidAcknowledgements) {
  send();
  send();
  const struct {
    const char* name;
    json id;
  } cases[] = {
      {"never sent", json(3)},
      {"zero", json(0)},
      {"negative", json(-1)},
      {"true", json(true)},
      {"false", json(false)},
      {"fraction", json(1.5)},
      {"2^53", json(9007199254740992ull)},
      {"beyond 64 bits", json::parse("1e30")},
      {"string", json("1")},
      {"null", json(nullptr)},
      {"array", json::array({1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      window.acknowledge(c.id);
      ADD_FAILURE() << "accepted";
    } catch (const WireError& error) {
      EXPECT_STREQ(error.what(), "Invalid screen acknowledgement.");
    }
    EXPECT_THAT(window.outstandingIDs(), ElementsAre(1u, 2u));
    EXPECT_EQ(window.acknowledgedCount(), 0u);
  }
  // An integral number written as a fraction is still the id.
  window.acknowledge(json(1.0));
  EXPECT_THAT(window.outstandingIDs(), ElementsAre(2u));
}

TEST_F(VideoFrameWindowTest, RefusesAcknowledgementsThatAreNotNewer) {
  EXPECT_THROW(window.acknowledge(json(1)), WireError) << "nothing outstanding";
  send();
  send();
  window.acknowledge(json(2));
  EXPECT_THROW(window.acknowledge(json(1)), WireError) << "1 after 2";
  EXPECT_THROW(window.acknowledge(json(2)), WireError) << "2 twice";
  send();
  EXPECT_THROW(window.acknowledge(json(2)), WireError) << "older than the last, while 3 waits";
  window.acknowledge(json(3));
  EXPECT_EQ(window.acknowledgedCount(), 3u);
}

TEST_F(VideoFrameWindowTest, StallsWhenTheOldestFrameIsTenSecondsOld) {
  EXPECT_FALSE(window.isStalled()) << "nothing outstanding";
  send();
  clock.advance(4.0);
  send();
  clock.advance(5.999);
  EXPECT_FALSE(window.isStalled());
  clock.advance(0.001);
  EXPECT_TRUE(window.isStalled());
  // Frame 1 answered: the measure moves to frame 2, sent 6 seconds ago.
  window.acknowledge(json(1));
  EXPECT_FALSE(window.isStalled());
  clock.advance(4.0);
  EXPECT_TRUE(window.isStalled());
}

TEST_F(VideoFrameWindowTest, StatisticsLinesMeasureFromAdmissionThenFromTheLastLine) {
  // The window was made at admission (t = 100). Four frames in the first five seconds.
  for (int i = 0; i < 2; ++i) {
    clock.advance(1.0);
    send(100);
    send(100);
    clock.advance(0.020);
    window.acknowledge(json(window.nextID() - 1));
  }
  window.enqueue(Bytes(5, 1));
  window.enqueue(Bytes(5, 2));      // one pending JPEG replaced
  ASSERT_TRUE(window.nextFrame());  // frame 5, in flight
  clock.set(104.999);
  EXPECT_FALSE(window.statisticsDue());
  clock.set(105.0);
  ASSERT_TRUE(window.statisticsDue());
  EXPECT_EQ(window.takeStatisticsLine(2),
            "TessavueStream sent=5 ack=4 fps=1.0 meanAckMs=20.0 maxAckMs=20.0 pendingDropped=3 "
            "inFlight=1");
  EXPECT_FALSE(window.statisticsDue());

  // The next line counts only the frames since the last: 4 in 8 seconds. Frame 5 is answered
  // 2.96 s after it was sent, the others at once: mean (80 + 2960) / 9 ms.
  window.acknowledge(json(5));
  for (int i = 0; i < 4; ++i) {
    send();
    window.acknowledge(json(window.nextID() - 1));
  }
  clock.set(113.0);
  EXPECT_EQ(window.takeStatisticsLine(0),
            "TessavueStream sent=9 ack=9 fps=0.5 meanAckMs=337.8 maxAckMs=2960.0 pendingDropped=1 "
            "inFlight=0");
}

}  // namespace
}  // namespace tessavue
