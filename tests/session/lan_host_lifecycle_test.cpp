// The session host's listener, admission limits, time-outs, back-pressure and connection events,
// on the in-memory transport and a fake clock.

#include <gtest/gtest.h>

#include "tests/session/lan_host_rig.hpp"

namespace tessavue::testing {
namespace {

using nlohmann::json;

// The rig has started the host already, so this second start must change nothing: still one
// listener, one timer and one listening event.
TEST(LANHostListener, StartTwiceMakesOneListenerAndOneTimer) {
  HostRig rig;
  rig.host->start();
  rig.run();
  EXPECT_EQ(rig.transport->listenersMade(), 1u);
  EXPECT_EQ(rig.queue->activeTimers(), 1u);
  EXPECT_EQ(rig.count("listening"), 1u);
  EXPECT_TRUE(rig.last("listening")->flag);
}

TEST(LANHostListener, CreationErrorIsReportedAndNothingStays) {
  RigOptions options;
  options.start = false;
  HostRig rig(options);
  // The refusal holds for one makeListener call, so the start further down succeeds on the same
  // host.
  rig.transport->refuseNextListener("Address already in use");
  rig.host->start();
  rig.run();
  ASSERT_EQ(rig.count("listening"), 1u);
  EXPECT_FALSE(rig.last("listening")->flag);
  EXPECT_EQ(rig.last("listening")->text, "Address already in use");
  EXPECT_EQ(rig.queue->activeTimers(), 0u);
  EXPECT_TRUE(rig.advertiser->published.empty());
  rig.host->start();
  rig.run();
  EXPECT_TRUE(rig.last("listening")->flag);
}

TEST(LANHostListener, AdvertisesTheHostNameCutToOneDNSLabel) {
  struct Case {
    const char* label;
    bool advertise;
    std::string hostName;
    std::string advertised;
  };
  // A DNS label holds at most 63 bytes. The 62 bytes here plus "ab" make 64, so the a still fits
  // and the b is cut.
  std::string accents;
  for (int i = 0; i < 31; ++i) accents += "\xC3\xA9";  // 62 bytes
  const Case cases[] = {
      {"short name", true, "Desk", "Desk"},
      {"cut at a character boundary", true, accents + "ab", accents + "a"},
      {"two-byte character across the limit", true, "x" + accents + "y", "x" + accents},
      {"advertising off", false, "Desk", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    RigOptions options;
    options.hostName = test.hostName;
    options.advertise = test.advertise;
    HostRig rig(options);
    if (!test.advertise) {
      EXPECT_TRUE(rig.advertiser->published.empty());
      continue;
    }
    ASSERT_EQ(rig.advertiser->published.size(), 1u);
    const auto& published = rig.advertiser->published[0];
    EXPECT_EQ(published.name, test.advertised);
    EXPECT_LE(published.name.size(), 63u);
    EXPECT_EQ(published.type, "_tessavue._tcp");
    // The memory listener's port() returns this fixed number whatever port was asked for.
    EXPECT_EQ(published.port, 40000);
    EXPECT_EQ(rig.host->hostName(), test.hostName);  // the phone still sees the whole name
    rig.host->stop();
    rig.run();
    EXPECT_FALSE(rig.advertiser->active);
  }
}

TEST(LANHostListener, FailureWhileConnectedClosesFirstThenReports) {
  HostRig rig;
  MemoryPhone phone(rig);
  phone.pairAndApprove();
  rig.transport->failListener("Network is down");
  rig.run();
  const auto kinds = rig.kinds();
  // Pairing leaves earlier events in the list, so the last two are compared; the phone's close has
  // to come before the listener's report.
  EXPECT_EQ(std::vector<std::string>(kinds.end() - 2, kinds.end()),
            (std::vector<std::string>{"closed", "listening"}));
  EXPECT_EQ(rig.last("closed")->text, "Network listener stopped.");
  EXPECT_FALSE(rig.last("listening")->flag);
  EXPECT_EQ(rig.last("listening")->text, "Network is down");
  EXPECT_EQ(rig.queue->activeTimers(), 0u);
  EXPECT_FALSE(rig.advertiser->active);
  rig.host->start();
  rig.run();
  EXPECT_EQ(rig.transport->listenersMade(), 2u);
  EXPECT_TRUE(rig.last("listening")->flag);
}

// Stopping while a phone is connected but not approved counts as a failed attempt. With the four
// in the loop that makes five, enough for the lockout.
TEST(LANHostListener, StopClosesThePhoneThenReportsAndCountsAFailedAttempt) {
  HostRig rig;
  MemoryPhone phone(rig);
  rig.host->stop();
  rig.run();
  const auto kinds = rig.kinds();
  EXPECT_EQ(std::vector<std::string>(kinds.end() - 2, kinds.end()),
            (std::vector<std::string>{"closed", "listening"}));
  EXPECT_EQ(rig.last("closed")->text, "Sharing stopped.");
  EXPECT_FALSE(rig.last("listening")->flag);
  EXPECT_EQ(rig.last("listening")->text, "");
  EXPECT_EQ(rig.queue->activeTimers(), 0u);

  // Four more failed attempts make five: the sixth phone is refused.
  rig.host->start();
  rig.run();
  for (int i = 0; i < 4; ++i) {
    rig.advance(2.0);
    auto end = rig.connect();
    rig.host->disconnect(std::nullopt);
    rig.run();
  }
  rig.advance(2.0);
  EXPECT_TRUE(rig.connect()->cancelled());
}

// MARK: admission

TEST(LANHostAdmission, SecondPhoneIsRefusedWithoutDisturbingTheFirst) {
  HostRig rig;
  MemoryPhone first(rig);
  // Past the two-second spacing, so the second phone is refused because the first still holds the
  // place.
  rig.advance(2.5);
  auto second = rig.connect();
  EXPECT_TRUE(second->cancelled());
  EXPECT_FALSE(second->started());
  EXPECT_FALSE(first.closed());
  ASSERT_TRUE(first.handshake());
  // The refused phone did not move the spacing mark: a phone 0.5 s after it is admitted.
  rig.host->disconnect(std::nullopt);
  rig.run();
  // Now 3.0 s after the first admission but 0.5 s after the refusal; had the refusal counted, this
  // phone would be turned away.
  rig.advance(0.5);
  EXPECT_FALSE(rig.connect()->cancelled());
  EXPECT_EQ(rig.count("closed"), 1u);
}

// The limit is inclusive: 1.9 s after the last admission is refused, exactly 2.0 s is admitted.
TEST(LANHostAdmission, AdmissionsAreAtLeastTwoSecondsApart) {
  for (const double gap : {1.9, 2.0}) {
    SCOPED_TRACE(gap);
    HostRig rig;
    rig.connect();
    rig.host->disconnect(std::nullopt);
    rig.run();
    rig.advance(gap);
    EXPECT_EQ(rig.connect()->cancelled(), gap < 2.0);
  }
}

TEST(LANHostAdmission, FiveFailedAttemptsInAMinuteLockOutNewPhones) {
  HostRig rig;
  const double first = rig.clock.uptime();
  for (int i = 0; i < 5; ++i) {
    // Attempts fall at 0, 2, 4, 6 and 8 s, each just far enough from the one before to be
    // admitted.
    rig.clock.set(first + 2.0 * i);
    auto end = rig.connect();
    ASSERT_FALSE(end->cancelled());
    rig.host->disconnect(std::nullopt);
    rig.run();
  }
  // Two seconds after the last admission, so spacing does not explain the refusal.
  rig.clock.set(first + 10);
  EXPECT_TRUE(rig.connect()->cancelled());
  rig.clock.set(first + 60.0);  // the oldest is exactly 60 seconds old: it still counts
  EXPECT_TRUE(rig.connect()->cancelled());
  // The attempt at 0 s has now left the one-minute window; the four from 2 to 8 s remain, one
  // short of the limit.
  rig.clock.set(first + 60.5);
  EXPECT_FALSE(rig.connect()->cancelled());
  EXPECT_EQ(rig.count("closed"), 5u);
}

// Four failures come first, so one more would lock new phones out. The approved session ends by
// the phone's own disconnect message; were it recorded as the fifth, the last connect would be
// refused.
TEST(LANHostAdmission, AnApprovedSessionThatEndsRecordsNothing) {
  HostRig rig;
  for (int i = 0; i < 4; ++i) {
    rig.connect();
    rig.host->disconnect(std::nullopt);
    rig.run();
    rig.advance(2.0);
  }
  {
    MemoryPhone phone(rig);
    phone.pairAndApprove();
    phone.sendSealed({{"type", "disconnect"}});
  }
  rig.advance(2.0);
  EXPECT_FALSE(rig.connect()->cancelled());
}

// MARK: time-outs

TEST(LANHostTimeouts, EachPhaseHasItsLimit) {
  struct Case {
    const char* label;
    int stage;        // 0: silent, 1: key agreement done, 2: approved
    double earliest;  // seconds after admission: still open just before, closed at the next tick
    std::string reason;
  };
  const Case cases[] = {
      {"silent phone", 0, 15.0, "Pairing timed out."},
      {"never approved", 1, 120.0, "Pairing timed out. Try again."},
      {"approved and idle", 2, 35.0, "The Vela stopped responding."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    HostRig rig;
    // Admission between two ticks, so the close falls at the first tick past the limit.
    rig.advance(0.3);
    MemoryPhone phone(rig);
    const double admitted = rig.clock.uptime();
    if (test.stage == 1) phone.pairAndConfirm();
    if (test.stage == 2) phone.pairAndApprove();
    // The target is measured from admission, whatever time pairing took. If ticks fall on whole
    // seconds, a silent phone admitted at 0.3 s passes its limit at 15.3, is still open at 15.9
    // and is closed by the tick at 16, seen at 16.1.
    rig.advance(admitted + test.earliest + 0.6 - rig.clock.uptime());
    EXPECT_EQ(rig.count("closed"), 0u);
    rig.advance(0.2);
    ASSERT_EQ(rig.count("closed"), 1u);
    EXPECT_EQ(rig.last("closed")->text, test.reason);
    const double after = rig.last("closed")->at - admitted;
    EXPECT_GT(after, test.earliest);
    EXPECT_LE(after, test.earliest + 1.0);
    EXPECT_TRUE(phone.closed());
  }
}

TEST(LANHostTimeouts, ClosedOnlyOnceWhenATimeOutMeetsALateConnectionEvent) {
  HostRig rig;
  MemoryPhone phone(rig);
  // Past the 15-second limit, so the host has closed the phone; the link is cancelled and drops
  // both events that follow.
  rig.advance(16);
  phone.end().failConnection("late failure");
  phone.end().endStream();
  rig.run();
  EXPECT_EQ(rig.count("closed"), 1u);
  EXPECT_EQ(rig.last("closed")->text, "Pairing timed out.");
}

// MARK: back-pressure and connection events

TEST(LANHostSending, The65thUnfinishedSendClosesAsTooSlow) {
  HostRig rig;
  MemoryPhone phone(rig);
  phone.pairAndApprove();
  // Held from here on, after pairing, so the pairing replies do not count towards the 64.
  phone.end().holdSends(true);
  for (int i = 0; i < 64; ++i) phone.sendSealed({{"type", "ping"}});
  EXPECT_EQ(phone.end().unfinishedSends(), 64u);
  EXPECT_EQ(rig.count("closed"), 0u);
  phone.sendSealed({{"type", "ping"}});
  EXPECT_EQ(rig.last("closed")->text, "Connection is too slow.");
  EXPECT_EQ(phone.sealedTypes().size(), 64u);  // the 65th pong never left
}

TEST(LANHostSending, CompletedSendsMakeRoomAgain) {
  HostRig rig;
  MemoryPhone phone(rig);
  phone.pairAndApprove();
  phone.end().holdSends(true);
  for (int i = 0; i < 64; ++i) phone.sendSealed({{"type", "ping"}});
  phone.end().completeSends(1);
  // The completion is queued, so the queue must run before the host learns of it; 63 sends are
  // then unfinished, which leaves room for one more pong.
  rig.run();
  phone.sendSealed({{"type", "ping"}});
  EXPECT_EQ(rig.count("closed"), 0u);
  EXPECT_EQ(phone.sealedTypes().size(), 65u);
}

// A phone that takes every reply off the connection is never too slow, however many messages one
// read of the host holds: the replies to one read wait only for the host to finish it.
TEST(LANHostSending, ManyPingsInOneReadAllGetTheirPongs) {
  // One value at the limit of 64 unfinished sends, one just over it and one far beyond.
  for (const int pings : {64, 65, 200}) {
    SCOPED_TRACE(pings);
    HostRig rig;
    MemoryPhone phone(rig);
    phone.pairAndApprove();
    Bytes burst;
    for (int i = 0; i < pings; ++i) {
      const auto framed = phone::frame(phone.session().sealJSON({{"type", "ping"}}));
      burst.insert(burst.end(), framed.begin(), framed.end());
    }
    // All frames arrive in one delivery. Sends are not held here, so untakenSends stays 0 while
    // their completions wait in the queue behind the running read; such waiting must not be taken
    // for slowness.
    phone.sendRaw(burst);
    EXPECT_EQ(rig.count("closed"), 0u);
    EXPECT_EQ(phone.sealedTypes(),
              std::vector<std::string>(static_cast<std::size_t>(pings), "pong"));
  }
}

TEST(LANHostConnection, NetworkEventsCloseWithTheirReasons) {
  struct Case {
    const char* label;
    std::function<void(MemoryPhone&)> event;
    std::string reason;
  };
  // A failed send or a failed connection reads as lost; a cancel, a receive error and an end of
  // stream read as a plain disconnect. The network's own error text does not appear in the closed
  // event.
  const Case cases[] = {
      {"send error",
       [](MemoryPhone& p) {
         // The pong must stay unfinished for completeSends to have a send to fail.
         p.end().holdSends(true);
         p.sendSealed({{"type", "ping"}});
         p.end().completeSends(1, "Broken pipe");
       },
       "Connection lost."},
      {"connection failed", [](MemoryPhone& p) { p.end().failConnection("Network is down"); },
       "Connection lost."},
      {"connection cancelled", [](MemoryPhone& p) { p.end().cancelByNetwork(); }, "Disconnected."},
      {"receive error", [](MemoryPhone& p) { p.end().failReceive("Connection reset"); },
       "Disconnected."},
      {"end of stream", [](MemoryPhone& p) { p.end().endStream(); }, "Disconnected."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    HostRig rig;
    MemoryPhone phone(rig);
    phone.pairAndApprove();
    test.event(phone);
    rig.run();
    ASSERT_EQ(rig.count("closed"), 1u);
    EXPECT_EQ(rig.last("closed")->text, test.reason);
  }
}

TEST(LANHostConnection, DroppingTheHostLeavesNothingRunning) {
  auto rig = std::make_unique<HostRig>();
  MemoryPhone phone(*rig);
  phone.pairAndApprove();
  // Dropping the host closes the connection but reports nothing: the count of closed events below
  // stays 0 even after a minute on the clock.
  rig->host.reset();
  EXPECT_TRUE(phone.closed());
  rig->advance(60);  // the timer and pending work find the host gone
  EXPECT_EQ(rig->count("closed"), 0u);
}

}  // namespace
}  // namespace tessavue::testing
