// Screen frames through the session host: the newest-wins hand-over, the two video modes, the
// acknowledgement window, the stall time-out, the statistics line and the clearing points.

#include <gtest/gtest.h>

#include "common/big_endian.hpp"
#include "common/log.hpp"
#include "tests/session/jpeg_stand_in.hpp"
#include "tests/session/lan_host_rig.hpp"

namespace tessavue::testing {
namespace {

using nlohmann::json;

// The closing text expected whenever the phone breaks the video protocol; the stall time-out
// closes with a different sentence.
const std::string couldNotVerify = "Connection could not be verified. Pair again.";

// The marker byte identifies a picture: `frames()` reads it back from what the phone received, so
// a test can tell which submission actually left.
Bytes jpeg(std::uint8_t marker, std::size_t size = 16) { return jpegStandIn(marker, size); }

// An approved phone whose screen is allowed.
struct Screen {
  // Ends with the host in legacy video mode unless `acknowledged` is set. The order matters:
  // pictures are dropped until a status allows the screen, and that status needs the session of an
  // approved phone.
  explicit Screen(bool acknowledged = false) : phone(rig) {
    session = phone.pairAndApprove();
    rig.host->sendStatus(session, true, true, "Ready");
    phone.sealedTypes();
    if (acknowledged) {
      phone.sendSealed({{"type", "videoReady"}, {"mode", "jpeg-ack-v1"}});
    }
  }
  // Only hands the picture over. Without a `rig.run()` between two calls, the later picture
  // replaces the earlier one before anything is sent.
  void submit(const Bytes& picture) { rig.host->submitVideoFrame(picture, session); }
  // The screen frames the host sent since the last call: (kind, frame id or 0, first JPEG byte
  // after the SOI marker).
  std::vector<std::tuple<int, std::uint64_t, int>> frames() {
    std::vector<std::tuple<int, std::uint64_t, int>> out;
    while (auto opened = phone.nextSealed()) {
      // A legacy body is the bare JPEG: bytes 0 and 1 are the SOI marker, so the picture's own
      // byte is at 2. `at` throws on a short body instead of reading past it.
      if (opened->kind == 2) out.emplace_back(2, 0, opened->body.at(2));
      // A numbered body puts an eight-byte big-endian id before the JPEG, which moves the
      // picture's byte from 2 to 8 + 2 = 10.
      if (opened->kind == 3) {
        out.emplace_back(3, decodeBigEndianUInt64(opened->body), opened->body.at(10));
      }
    }
    return out;
  }
  // The id is taken as JSON, not as an integer, so that a test can also send `true` or 1.5.
  void acknowledge(json id) { phone.sendSealed({{"type", "frameAck"}, {"id", std::move(id)}}); }

  // Declared before `phone`, which is built on it: members are initialised in this order and
  // destroyed in reverse, so the rig outlives the phone.
  HostRig rig;
  MemoryPhone phone;
  Uuid session;
};

using Frames = std::vector<std::tuple<int, std::uint64_t, int>>;

TEST(LANHostVideo, NothingLeavesBeforeAStatusAllowsTheScreen) {
  HostRig rig;
  MemoryPhone phone(rig);
  const Uuid session = phone.pairAndApprove();
  // Runs the host once with the screen still not allowed, so the picture has had its chance to
  // leave before the status arrives.
  rig.host->submitVideoFrame(jpeg(1), session);
  rig.run();
  EXPECT_TRUE(phone.sealedTypes().empty());
  // The dropped submission is gone for good: allowing the screen later does not send it.
  rig.host->sendStatus(session, true, true, "Ready");
  EXPECT_EQ(phone.sealedTypes(), std::vector<std::string>{"status"});
}

TEST(LANHostVideo, LegacyFramesGoOneAtATimeAndTheNewestWaits) {
  Screen screen;
  // Sends now stay unfinished until `completeSends`, which keeps the single legacy slot occupied
  // while pictures 2 and 3 arrive.
  screen.phone.end().holdSends(true);
  screen.submit(jpeg(1));
  screen.rig.run();
  screen.submit(jpeg(2));
  screen.rig.run();
  screen.submit(jpeg(3));  // replaces 2 before the first send completes
  screen.rig.run();
  EXPECT_EQ(screen.frames(), (Frames{{2, 0, 1}}));
  // Finishing the send of picture 1 frees the slot. Picture 3 goes out and 2 never appears,
  // because only one picture can wait.
  screen.phone.end().completeSends(1);
  screen.rig.run();
  EXPECT_EQ(screen.frames(), (Frames{{2, 0, 3}}));
}

TEST(LANHostVideo, OnlyTheLastOfABurstIsSentAndTheRestAreCounted) {
  Screen screen(/*acknowledged=*/true);
  std::vector<std::string> lines;
  // The sink holds a reference to `lines`, so it is removed again before the assertions, one of
  // which can return early.
  setLogSink([&](const LogRecord& record) { lines.push_back(record.text); });
  screen.submit(jpeg(1));
  screen.submit(jpeg(2));
  screen.submit(jpeg(3));
  screen.rig.run();
  // The tuple reads kind 3, id 1, picture 3. Ids count frames sent, not pictures submitted, so the
  // two replaced pictures leave no gap.
  EXPECT_EQ(screen.frames(), (Frames{{3, 1, 3}}));
  // Five seconds bring the statistics line but stay below the ten-second stall limit, so the
  // unacknowledged frame is still reported as in flight.
  screen.rig.advance(5.0);
  setLogSink(nullptr);
  ASSERT_FALSE(lines.empty());
  // The space after the number is part of the match: without it, `sent=1` would also accept
  // `sent=10`.
  EXPECT_NE(lines.back().find("sent=1 "), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("pendingDropped=2 "), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("inFlight=1"), std::string::npos) << lines.back();
}

TEST(LANHostVideo, TwoFramesInFlightAndACumulativeAcknowledgementFreesBoth) {
  Screen screen(/*acknowledged=*/true);
  screen.submit(jpeg(1));
  screen.rig.run();
  screen.submit(jpeg(2));
  screen.rig.run();
  screen.submit(jpeg(3));
  screen.rig.run();
  EXPECT_EQ(screen.frames(), (Frames{{3, 1, 1}, {3, 2, 2}}));  // the third waits
  // Acknowledges only the second id. If that did not cover frame 1 as well, frame 1 would still be
  // in flight and the next acknowledgement, of 3, would have to cover it.
  screen.acknowledge(2);
  EXPECT_EQ(screen.frames(), (Frames{{3, 3, 3}}));
  screen.acknowledge(3);
  EXPECT_FALSE(screen.phone.closed());
}

TEST(LANHostVideo, BadNegotiationsAndAcknowledgementsEndTheConnection) {
  struct Case {
    const char* label;
    bool acknowledged;
    std::function<void(Screen&)> act;
  };
  // Afterwards nothing is in flight: acknowledging 2 has released 1 too, which makes a later
  // acknowledgement of 1 outdated.
  const auto sendTwoAndAcknowledgeTheSecond = [](Screen& screen) {
    screen.submit(jpeg(1));
    screen.rig.run();
    screen.submit(jpeg(2));
    screen.rig.run();
    screen.acknowledge(2);
  };
  const Case cases[] = {
      {"older id after a newer one", true,
       [&](Screen& screen) {
         sendTwoAndAcknowledgeTheSecond(screen);
         screen.acknowledge(1);
       }},
      {"id never sent", true, [](Screen& screen) { screen.acknowledge(7); }},
      {"id true", true,
       [](Screen& screen) {
         // Frame 1 is in flight on purpose: a reader that turned `true` into the number 1 would
         // find a matching frame and accept it.
         screen.submit(jpeg(1));
         screen.rig.run();
         screen.acknowledge(true);
       }},
      {"id 1.5", true,
       [](Screen& screen) {
         // Here too frame 1 is in flight, so cutting 1.5 down to 1 would wrongly match it.
         screen.submit(jpeg(1));
         screen.rig.run();
         screen.acknowledge(1.5);
       }},
      {"id missing", true,
       [](Screen& screen) {
         screen.phone.sendSealed({{"type", "frameAck"}});
       }},
      {"acknowledgement in legacy mode", false, [](Screen& screen) { screen.acknowledge(1); }},
      {"second videoReady", true,
       [](Screen& screen) {
         // Even an exact repeat of the accepted negotiation is refused; the mode can be chosen
         // once per connection.
         screen.phone.sendSealed({{"type", "videoReady"}, {"mode", "jpeg-ack-v1"}});
       }},
      {"another mode", false,
       [](Screen& screen) {
         // The mode name is compared with its case, so the upper-case spelling counts as an
         // unknown mode.
         screen.phone.sendSealed({{"type", "videoReady"}, {"mode", "JPEG-ACK-V1"}});
       }},
      {"mode missing", false,
       [](Screen& screen) {
         screen.phone.sendSealed({{"type", "videoReady"}});
       }},
  };
  // Each case needs a new rig and phone, since the previous one ended with a closed connection.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    Screen screen(test.acknowledged);
    test.act(screen);
    EXPECT_TRUE(screen.phone.closed());
    ASSERT_TRUE(screen.rig.last("closed"));
    EXPECT_EQ(screen.rig.last("closed")->text, couldNotVerify);
  }
}

// However the phone spells an acknowledgement, it counts exactly when it is a JSON object whose
// "type" is "frameAck" and whose "id" names the frame in flight; any other text ends the
// connection. Compact texts and texts with spaces, other number forms or more keys alike.
TEST(LANHostVideo, AcknowledgementsCountByTheirMeaningNotTheirSpelling) {
  struct Case {
    std::string text;
    bool counts;
  };
  // The refused texts are of two sorts. Some are valid JSON with the wrong meaning, such as id 7,
  // which was never sent, or the string "1". Others are not JSON at all, such as `01` with its
  // leading zero, or a complete object followed by a brace, a letter or a NUL byte.
  const Case cases[] = {
      {R"({"type":"frameAck","id":1})", true},
      {R"({"id":1,"type":"frameAck"})", true},
      {R"({ "id": 1, "type": "frameAck" })", true},
      {R"({"id":1.0,"type":"frameAck"})", true},
      {R"({"id":1e0,"type":"frameAck"})", true},
      {R"({"type":"frameAck","id":1,"note":"x"})", true},
      {R"({"type":"frameAck","id":1,"id":1})", true},
      {R"({"type":"frameAck","id":7})", false},
      {R"({"id":0,"type":"frameAck"})", false},
      {R"({"id":01,"type":"frameAck"})", false},
      {R"({"id":-1,"type":"frameAck"})", false},
      {R"({"id":"1","type":"frameAck"})", false},
      {R"({"id":9007199254740992,"type":"frameAck"})", false},
      {R"({"id":10000000000000001,"type":"frameAck"})", false},
      {R"({"type":"frameAck","id":1}})", false},
      {R"({"type":"frameAck","id":1})" + std::string("x"), false},
      {R"({"type":"frameAck","id":1})" + std::string(1, '\0'), false},
      {R"({"type":"frameAck","id":})", false},
      {R"({"type":"FrameAck","id":1})", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    Screen screen(/*acknowledged=*/true);
    screen.submit(jpeg(1));
    screen.rig.run();
    screen.submit(jpeg(2));
    screen.rig.run();
    screen.submit(jpeg(3));  // waits: frames 1 and 2 are in flight
    screen.rig.run();
    ASSERT_EQ(screen.frames(), (Frames{{3, 1, 1}, {3, 2, 2}}));
    // Seals the raw text as kind 1. Going through a JSON value, as `acknowledge` does, would lose
    // the spacing, number form and repeated keys under test.
    screen.phone.sendBody(screen.phone.session().seal(1, viewOf(test.text)));
    if (test.counts) {
      // Frame 1 is freed, so the waiting picture leaves as frame 3.
      EXPECT_EQ(screen.frames(), (Frames{{3, 3, 3}}));
      EXPECT_FALSE(screen.phone.closed());
    } else {
      // The waiting picture must not slip out before the connection closes.
      EXPECT_TRUE(screen.frames().empty());
      EXPECT_TRUE(screen.phone.closed());
      ASSERT_TRUE(screen.rig.last("closed"));
      EXPECT_EQ(screen.rig.last("closed")->text, couldNotVerify);
    }
  }
}

// An acknowledgement in its compact form still counts only from an approved phone that chose
// numbered frames.
TEST(LANHostVideo, ACompactAcknowledgementBeforeItsTimeEndsTheConnection) {
  const std::string acknowledgement = R"({"id":1,"type":"frameAck"})";
  {
    SCOPED_TRACE("while the code is shown");
    HostRig rig;
    MemoryPhone phone(rig);
    // Stops at the confirmed code, before the approval that `pairAndApprove` includes.
    phone.pairAndConfirm();
    phone.sendBody(phone.session().seal(1, viewOf(acknowledgement)));
    EXPECT_TRUE(phone.closed());
  }
  {
    SCOPED_TRACE("in legacy video mode");
    Screen screen;
    // A legacy picture is on its way but carries no number, so id 1 has nothing to refer to.
    screen.submit(jpeg(1));
    screen.rig.run();
    screen.phone.sendBody(screen.phone.session().seal(1, viewOf(acknowledgement)));
    EXPECT_TRUE(screen.phone.closed());
    ASSERT_TRUE(screen.rig.last("closed"));
    EXPECT_EQ(screen.rig.last("closed")->text, couldNotVerify);
  }
}

TEST(LANHostVideo, AFrameUnacknowledgedForTenSecondsEndsTheSession) {
  Screen screen(/*acknowledged=*/true);
  screen.submit(jpeg(1));
  screen.rig.run();
  // The phone keeps pinging, so only the stalled screen can end it.
  for (int i = 0; i < 9; ++i) {
    // After nine rounds the frame is nine seconds old and the session must still be open; the
    // single step after the loop reaches ten.
    screen.rig.advance(1.0);
    screen.phone.sendSealed({{"type", "ping"}});
  }
  EXPECT_EQ(screen.rig.count("closed"), 0u);
  screen.rig.advance(1.0);
  ASSERT_EQ(screen.rig.count("closed"), 1u);
  EXPECT_EQ(screen.rig.last("closed")->text,
            "The Vela’s screen preview stopped responding. Reconnect to continue.");
}

TEST(LANHostVideo, PausingTheScreenDropsTheWaitingPicture) {
  for (const bool acknowledged : {false, true}) {
    SCOPED_TRACE(acknowledged ? "acknowledged" : "legacy");
    Screen screen(acknowledged);
    screen.phone.end().holdSends(true);
    screen.submit(jpeg(1));
    screen.rig.run();
    // The two modes fill up differently: one unfinished send blocks legacy mode, while the
    // acknowledged window takes two frames.
    if (acknowledged) {
      screen.submit(jpeg(2));
      screen.rig.run();
    }
    screen.submit(jpeg(9));  // waits: the window or the legacy send is full
    screen.rig.run();
    screen.rig.host->sendStatus(screen.session, false, true, "Paused");
    // Ten is more than can be outstanding. With the sends finished here and the window freed by
    // the acknowledgement below, only the pause can be what keeps picture 9 back.
    screen.phone.end().completeSends(10);
    screen.rig.run();
    if (acknowledged) screen.acknowledge(2);
    const auto sent = screen.frames();
    for (const auto& frame : sent) EXPECT_NE(std::get<2>(frame), 9);
    // Allowed again, only a new picture is sent.
    screen.rig.host->sendStatus(screen.session, true, true, "Ready");
    screen.phone.end().completeSends(10);
    screen.rig.run();
    screen.submit(jpeg(10));
    // Sends are still being held, so they have to be completed by hand again for picture 10 to get
    // through.
    screen.phone.end().completeSends(10);
    screen.rig.run();
    const auto after = screen.frames();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(std::get<2>(after[0]), 10);
  }
}

TEST(LANHostVideo, SubmissionSizeLimit) {
  Screen screen;
  // The limit itself is allowed: one byte more is dropped, while exactly the maximum is sent
  // below.
  screen.submit(jpeg(1, maximumVideoSubmissionBytes + 1));
  screen.rig.run();
  EXPECT_TRUE(screen.frames().empty());
  screen.submit(jpeg(2, maximumVideoSubmissionBytes));
  // An empty submission is ignored and does not replace the waiting picture 2, though it is newer.
  screen.submit(Bytes{});
  screen.rig.run();
  EXPECT_EQ(screen.frames(), (Frames{{2, 0, 2}}));
}

TEST(LANHostVideo, FirstStatisticsLineMeasuresFromAdmission) {
  std::vector<std::string> lines;
  // Installed before the rig exists and removed after it is gone, so a line logged during set-up
  // or teardown would also break the count of one.
  setLogSink([&](const LogRecord& record) { lines.push_back(record.text); });
  {
    HostRig rig;
    MemoryPhone phone(rig);
    const Uuid session = phone.pairAndApprove();
    rig.host->sendStatus(session, true, true, "Ready");
    phone.sendSealed({{"type", "videoReady"}, {"mode", "jpeg-ack-v1"}});
    rig.host->submitVideoFrame(jpeg(1), session);
    rig.run();
    // Admission was at 1000.0; the tick at 1005.0 is the first five seconds after it.
    rig.advance(1005.0 - rig.clock.uptime());
  }
  setLogSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  // One frame over five seconds is 1 / 5 = 0.2. Measuring from any other start than admission
  // would give another rate.
  EXPECT_NE(lines[0].find("TessavueStream sent=1 ack=0 fps=0.2 "), std::string::npos) << lines[0];
}

TEST(LANHostVideo, NothingOfAClosedConnectionReachesTheNext) {
  HostRig rig;
  Uuid first;
  {
    MemoryPhone phone(rig);
    first = phone.pairAndApprove();
    rig.host->sendStatus(first, true, true, "Ready");
    // Leaves the old connection with both kinds of leftovers: one send unfinished and one picture
    // waiting behind it.
    phone.end().holdSends(true);
    rig.host->submitVideoFrame(jpeg(1), first);
    rig.run();
    rig.host->submitVideoFrame(jpeg(2), first);  // waits behind the first
    rig.run();
    rig.host->disconnect(std::nullopt);
    rig.run();
  }
  rig.advance(2.0);
  MemoryPhone next(rig);
  const Uuid second = next.pairAndApprove();
  rig.host->sendStatus(second, true, true, "Ready");
  // The second session is live and allowed to show the screen, so only the old session id can
  // cause this picture to be refused.
  rig.host->submitVideoFrame(jpeg(3), first);  // a late frame of the old session
  rig.run();
  EXPECT_EQ(next.sealedTypes(), std::vector<std::string>{"status"});
}

}  // namespace
}  // namespace tessavue::testing
