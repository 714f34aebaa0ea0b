#include <gtest/gtest.h>

#include "tests/meeting/meeting_coordinator_fakes.hpp"

namespace tessavue {
namespace {

using testing::DeviceRecord;
using testing::MediaRecord;
using testing::SoundRecord;

class MeetingCoordinatorTest : public ::testing::Test {
 protected:
  MeetingCoordinatorTest() { build(); }

  void build() { coordinator = rig.make(queue); }

  // Runs the main queue and completes sound starts and stops until nothing is left.
  void settle() {
    do {
      queue.drain();
    } while (rig.completeSound());
  }

  // Returns the newest session's record. The reference survives later starts, since a growing
  // vector moves the shared pointers and not the records. It needs a working random source: with
  // no session created, back() would read an empty vector.
  MediaRecord& startSession() {
    coordinator->start([this](std::uint16_t port, const crypto::SecretBytes& secret) {
      offers.emplace_back(port, secret);
    });
    settle();
    return *sessions.back();
  }

  // Plays the phone asking for a state. Tests then drain or settle the queue to let the request
  // take effect.
  void request(MediaRecord& session, MeetingMediaState state) {
    session.callbacks.onRequestedState(state);
  }

  FakeClock clock;
  ManualMainQueue queue{clock};
  testing::MeetingCoordinatorRig rig;
  std::shared_ptr<DeviceRecord>& devices = rig.devices;
  std::shared_ptr<SoundRecord>& sound = rig.sound;
  std::vector<std::shared_ptr<MediaRecord>>& sessions = rig.sessions;
  std::vector<std::pair<std::uint16_t, crypto::SecretBytes>> offers;
  bool& randomWorks = rig.randomWorks;
  std::unique_ptr<VelaMeetingCoordinator> coordinator;
};

TEST_F(MeetingCoordinatorTest, OffersPortAndSecretOnceListeningAndASecondStartReplacesTheFirst) {
  MediaRecord& first = startSession();
  ASSERT_TRUE(first.started);
  ASSERT_EQ(first.secret.size(), 32u);
  first.callbacks.onListening(50001);
  settle();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].first, 50001);
  EXPECT_EQ(offers[0].second.bytes(), first.secret.bytes());

  MediaRecord& second = startSession();
  EXPECT_TRUE(first.stopped);
  // A secret reused from the first session would fail here, since the random source never repeats
  // within so few bytes.
  EXPECT_NE(second.secret.bytes(), first.secret.bytes());
  // The first session's late reports belong to an old generation.
  first.callbacks.onListening(50002);
  first.callbacks.onClosed("Meeting connection timed out.");
  settle();
  // Port 50002 made no offer, and the old session's closing text did not replace the idle message.
  EXPECT_EQ(offers.size(), 1u);
  EXPECT_EQ(coordinator->message(), meetingIdleMessage);

  second.callbacks.onListening(50003);
  settle();
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[1].first, 50003);
}

TEST_F(MeetingCoordinatorTest, NoSecretMeansNoMediaHostAndNoOffer) {
  randomWorks = false;
  // Called directly because startSession expects a session to exist afterwards.
  coordinator->start([this](std::uint16_t port, const crypto::SecretBytes& secret) {
    offers.emplace_back(port, secret);
  });
  settle();
  EXPECT_TRUE(sessions.empty());
  EXPECT_TRUE(offers.empty());
  EXPECT_EQ(coordinator->message(), meetingInsecureMessage);
}

TEST_F(MeetingCoordinatorTest, OfTwoFastRequestsOnlyTheSecondIsReported) {
  MediaRecord& session = startSession();
  request(session, {.sound = true, .microphone = false, .camera = true});
  queue.drain();  // the first operation starts the sound capture and waits for it
  request(session, {.sound = false, .microphone = false, .camera = true});
  settle();

  // The overtaken first operation sends no status of its own.
  ASSERT_EQ(session.statuses.size(), 1u);
  EXPECT_EQ(session.statuses[0].first,
            (MeetingMediaState{.sound = false, .microphone = false, .camera = true}));
  EXPECT_EQ(session.statuses[0].second, meetingActiveMessage);
  EXPECT_FALSE(coordinator->soundEnabled());
  EXPECT_TRUE(coordinator->cameraEnabled());
  // The start of the first request and the stop of the second, in request order.
  std::vector<std::string> tail(sound->log.end() - 2, sound->log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"start", "stop"}));
}

TEST_F(MeetingCoordinatorTest, AResetDuringAnOperationWins) {
  MediaRecord& session = startSession();
  request(session, {.sound = true, .microphone = true, .camera = true});
  queue.drain();  // the operation starts and waits for the sound capture
  // Makes sure the reset really lands inside an operation; with nothing pending the test would not
  // exercise the overlap.
  ASSERT_FALSE(sound->pending.empty());

  coordinator->reset();
  settle();
  EXPECT_TRUE(session.statuses.empty());
  EXPECT_FALSE(coordinator->soundEnabled());
  EXPECT_FALSE(coordinator->cameraEnabled());
  EXPECT_FALSE(coordinator->microphoneEnabled());
  EXPECT_EQ(coordinator->message(), meetingIdleMessage);
  EXPECT_TRUE(session.stopped);
  // The reset's own stop comes after the start it overtook.
  EXPECT_EQ(sound->log.back(), "stop");
  EXPECT_FALSE(sound->running);
}

TEST_F(MeetingCoordinatorTest, SoundStartsAndStopsHappenInRequestOrderOneAtATime) {
  MediaRecord& session = startSession();
  sound->log.clear();
  const auto completeOne = [this] {
    auto next = std::move(sound->pending.front());
    sound->pending.pop_front();
    next();
    queue.drain();
  };
  // Each request arrives while the one before it still waits for the sound capture.
  bool first = true;
  for (bool on : {true, false, true, false}) {
    request(session, {.sound = on, .microphone = false, .camera = false});
    queue.drain();
    // The first pass completes nothing, which keeps the requests one step ahead. Pass 1 leaves a
    // start pending; pass 2 requests off, then completes that start, and the drain issues the
    // stop; passes 3 and 4 repeat this, and settle completes the last stop.
    if (!first) completeOne();
    first = false;
  }
  settle();
  EXPECT_EQ(sound->log, (std::vector<std::string>{"start", "stop", "start", "stop"}));
  EXPECT_EQ(sound->mostInFlight, 1);
  EXPECT_FALSE(coordinator->soundEnabled());
  EXPECT_EQ(session.statuses.back().first, MeetingMediaState{});
  EXPECT_EQ(session.statuses.back().second, meetingAllOffMessage);
}

TEST_F(MeetingCoordinatorTest, StopsOfEndedSessionsRunInOrder) {
  MediaRecord& session = startSession();
  request(session, {.sound = true, .microphone = false, .camera = false});
  queue.drain();  // the start waits for the sound capture
  // Drops the start's entry while its completion is still pending, so the log shows just what the
  // resets ask for.
  sound->log.clear();
  coordinator->reset();
  coordinator->reset();
  settle();
  EXPECT_EQ(sound->log, (std::vector<std::string>{"stop", "stop"}));
  // The first stop waits for the pending start, and the second waits for the first stop.
  EXPECT_EQ(sound->mostInFlight, 1);
  EXPECT_FALSE(sound->running);
}

TEST_F(MeetingCoordinatorTest, OfSixPacketsTheOldestIsNeverWritten) {
  MediaRecord& session = startSession();
  request(session, {.sound = false, .microphone = true, .camera = false});
  settle();
  ASSERT_TRUE(coordinator->microphoneEnabled());

  // All six arrive before the queue runs. The sixth pushes out packet 1, so the five written begin
  // with 2.
  for (std::uint8_t n = 1; n <= 6; ++n) session.callbacks.onMicrophone(Bytes{n, 0}, n);
  EXPECT_EQ(queue.drain(), 1u);  // one hop for the whole burst
  EXPECT_EQ(devices->writtenPackets, (std::vector<std::uint8_t>{2, 3, 4, 5, 6}));
}

TEST_F(MeetingCoordinatorTest, OnlyTheNewestFrameIsDeliveredAndOnlyWhileTheCameraIsOn) {
  MediaRecord& session = startSession();
  auto frame = std::make_shared<const BGRAImage>(BGRAImage::blank(2, 2));
  session.callbacks.onCamera(frame, 1);
  settle();
  EXPECT_EQ(devices->sentFrames, 0);

  request(session, {.sound = false, .microphone = false, .camera = true});
  settle();
  // Three frames arrive before one settle, and a single send is expected.
  for (int n = 0; n < 3; ++n) session.callbacks.onCamera(frame, n);
  settle();
  EXPECT_EQ(devices->sentFrames, 1);
}

TEST_F(MeetingCoordinatorTest, ADeviceThatFailsIsSwitchedOffWithItsText) {
  MediaRecord& session = startSession();
  request(session, {.sound = false, .microphone = true, .camera = true});
  settle();
  ASSERT_TRUE(coordinator->cameraEnabled());
  session.statuses.clear();

  const std::string failure =
      "Create camera frame failed (-12). Reopen Quenby Arc after checking its meeting components.";
  // The coordinator is expected to take its failure text from the device status, so both are set
  // before the frame arrives.
  devices->status = failure;
  devices->sendCameraResult = false;
  session.callbacks.onCamera(std::make_shared<const BGRAImage>(BGRAImage::blank(2, 2)), 7);
  queue.drain();
  EXPECT_FALSE(coordinator->cameraEnabled());
  EXPECT_EQ(coordinator->message(), failure);
  EXPECT_EQ(coordinator->deviceStatus(), failure);
  ASSERT_FALSE(session.statuses.empty());
  EXPECT_EQ(session.statuses[0].first,
            (MeetingMediaState{.sound = false, .microphone = true, .camera = false}));
  EXPECT_EQ(session.statuses[0].second, failure);

  // The camera is no longer requested: the follow-up operation keeps it off.
  settle();
  EXPECT_FALSE(coordinator->cameraEnabled());
  EXPECT_TRUE(coordinator->microphoneEnabled());
  EXPECT_EQ(session.statuses.back().first,
            (MeetingMediaState{.sound = false, .microphone = true, .camera = false}));
}

TEST_F(MeetingCoordinatorTest, AMicrophoneThatFailsDropsTheRestOfTheBurst) {
  MediaRecord& session = startSession();
  request(session, {.sound = false, .microphone = true, .camera = false});
  settle();
  devices->writesBeforeFailure = 1;
  devices->status = "Install Quenby Arc Microphone on the computer first.";
  for (std::uint8_t n = 1; n <= 3; ++n) session.callbacks.onMicrophone(Bytes{n, 0}, n);
  queue.drain();
  EXPECT_EQ(devices->writtenPackets, (std::vector<std::uint8_t>{1}));
  EXPECT_FALSE(coordinator->microphoneEnabled());
  EXPECT_EQ(coordinator->message(), "Install Quenby Arc Microphone on the computer first.");
}

TEST_F(MeetingCoordinatorTest, StartFailuresJoinTheMessageWhileSoundStillRuns) {
  MediaRecord& session = startSession();
  devices->cameraStartFailure = "Activate Quenby Arc Camera on the computer first.";
  devices->microphoneStartFailure = "Install Quenby Arc Microphone on the computer first.";
  request(session, {.sound = true, .microphone = true, .camera = true});
  settle();
  EXPECT_TRUE(coordinator->soundEnabled());
  EXPECT_FALSE(coordinator->cameraEnabled());
  EXPECT_FALSE(coordinator->microphoneEnabled());
  EXPECT_EQ(coordinator->message(),
            "Activate Quenby Arc Camera on the computer first. Install Quenby Arc Microphone on "
            "the computer first.");
  ASSERT_EQ(session.statuses.size(), 1u);
  EXPECT_EQ(session.statuses[0].first,
            (MeetingMediaState{.sound = true, .microphone = false, .camera = false}));
}

TEST_F(MeetingCoordinatorTest, RequestingNothingStopsEverythingAndSaysSo) {
  MediaRecord& session = startSession();
  request(session, {.sound = true, .microphone = true, .camera = true});
  settle();
  devices->calls.clear();
  request(session, {});
  queue.drain();
  // Compares the first three calls and ignores later ones. A drain alone must be enough, so the
  // devices stop without waiting for a sound stop to complete.
  EXPECT_EQ(std::vector<std::string>(devices->calls.begin(), devices->calls.begin() + 3),
            (std::vector<std::string>{"stopCamera", "stopMicrophone", "stopAll"}));
  settle();
  EXPECT_FALSE(sound->running);
  EXPECT_EQ(coordinator->message(), meetingAllOffMessage);
}

TEST_F(MeetingCoordinatorTest, ClosedMediaShowsItsReason) {
  struct Case {
    std::string reason;
    std::string message;
  };
  // An empty reason falls back to the general disconnected message. The second case starts on the
  // same coordinator, so it also covers a new session after a closed one.
  for (const Case& c : {Case{"Meeting connection timed out.", "Meeting connection timed out."},
                        Case{"", meetingDisconnectedMessage}}) {
    MediaRecord& session = startSession();
    request(session, {.sound = true, .microphone = true, .camera = true});
    settle();
    session.callbacks.onClosed(c.reason);
    settle();
    EXPECT_EQ(coordinator->message(), c.message);
    EXPECT_FALSE(coordinator->soundEnabled() || coordinator->cameraEnabled() ||
                 coordinator->microphoneEnabled());
    EXPECT_TRUE(session.stopped);
  }
}

TEST_F(MeetingCoordinatorTest, ASoundFailureTurnsSoundOffAndTellsThePhone) {
  MediaRecord& session = startSession();
  request(session, {.sound = true, .microphone = false, .camera = true});
  settle();
  session.statuses.clear();
  sound->running = false;
  coordinator->audio().onFailure("Computer sound capture stopped.");
  ASSERT_FALSE(session.statuses.empty());
  EXPECT_EQ(session.statuses[0].first,
            (MeetingMediaState{.sound = false, .microphone = false, .camera = true}));
  EXPECT_EQ(coordinator->message(), "Computer sound capture stopped.");
  settle();
  EXPECT_FALSE(coordinator->soundEnabled());
  EXPECT_TRUE(coordinator->cameraEnabled());
}

TEST_F(MeetingCoordinatorTest, DesktopSoundGoesToTheCurrentSessionOnly) {
  MediaRecord& first = startSession();
  coordinator->audio().onPCM(Bytes(3840), 0);
  EXPECT_EQ(first.submittedAudio, 1);
  MediaRecord& second = startSession();
  coordinator->audio().onPCM(Bytes(3840), 20000);
  // Still 1: the replaced session gets none of the second block.
  EXPECT_EQ(first.submittedAudio, 1);
  EXPECT_EQ(second.submittedAudio, 1);
}

TEST_F(MeetingCoordinatorTest, AComponentThatAppearsIsTakenIntoAccount) {
  devices->cameraAvailable = false;
  devices->cameraStartFailure = "Activate Quenby Arc Camera on the computer first.";
  MediaRecord& session = startSession();
  request(session, {.sound = false, .microphone = false, .camera = true});
  settle();
  ASSERT_FALSE(coordinator->cameraEnabled());

  devices->cameraAvailable = true;
  devices->cameraStartFailure.clear();
  coordinator->refreshDevices();
  settle();
  EXPECT_TRUE(coordinator->cameraAvailable());
  EXPECT_TRUE(coordinator->cameraEnabled());
  EXPECT_EQ(session.statuses.back().second, meetingActiveMessage);
}

}  // namespace
}  // namespace tessavue
