/*
 * Drives a meeting coordinator through fake media, device and sound ports on a main queue that the
 * test drains by hand. Each fake writes what it was asked into a shared record that the fixture
 * holds too, so a test can choose an outcome beforehand and read the traffic afterwards. Sound
 * starts and stops wait in a pending list, which lets a test act in the middle of an operation. A
 * typical test calls startSession, then request, then settle, and compares the coordinator's state
 * with the statuses sent to the session.
 */
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "app/meeting/vela_meeting_coordinator.hpp"

namespace tessavue {
namespace {

// What one fake media session saw, kept by the test after the coordinator drops the session.
struct MediaRecord {
  crypto::SecretBytes secret;
  // The test calls these to play the media host. They stay here after the coordinator drops the
  // session, so a replaced session can still send late reports.
  MeetingMediaSession::Callbacks callbacks;
  bool started = false;
  bool stopped = false;
  // In the order sent. Tests clear it after their setup when they want entry 0 to be the first
  // status caused by the event under test.
  std::vector<std::pair<MeetingMediaState, std::string>> statuses;
  int submittedAudio = 0;
};

// The coordinator owns this object, but its state lives in the shared record, so a test can still
// read stopped once the session is gone.
struct FakeMedia final : MeetingMediaSession {
  explicit FakeMedia(std::shared_ptr<MediaRecord> record) : record(std::move(record)) {}
  void setCallbacks(Callbacks callbacks) override { record->callbacks = std::move(callbacks); }
  void start() override { record->started = true; }
  void stop() override { record->stopped = true; }
  void updateStatus(MeetingMediaState granted, const std::string& message) override {
    record->statuses.emplace_back(granted, message);
  }
  void submitAudio(Bytes, std::uint64_t) override { ++record->submittedAudio; }
  std::shared_ptr<MediaRecord> record;
};

// Part input, part log: the defaults describe devices that work, and a test changes just the
// fields for the failure it needs.
struct DeviceRecord {
  bool cameraAvailable = true;
  bool microphoneAvailable = true;
  std::string status = "Ready: choose Quenby Arc Camera and Quenby Arc Microphone in Zoom.";
  // Empty lets startCamera succeed; any other text is thrown as the error.
  std::string cameraStartFailure;
  std::string microphoneStartFailure;
  bool sendCameraResult = true;
  int writesBeforeFailure = -1;  // -1: never fails
  // Control calls in order. Frames and packets are recorded in the fields below instead, so they
  // never disturb a comparison of this list.
  std::vector<std::string> calls;
  std::vector<std::uint8_t> writtenPackets;  // first byte of each packet written
  int sentFrames = 0;
};

struct FakeDevices final : MeetingDevicesPort {
  explicit FakeDevices(std::shared_ptr<DeviceRecord> record) : record(std::move(record)) {}
  void refresh() override { record->calls.push_back("refresh"); }
  bool cameraAvailable() const override { return record->cameraAvailable; }
  bool microphoneAvailable() const override { return record->microphoneAvailable; }
  std::string status() const override { return record->status; }
  void startCamera() override {
    // Logged before the possible throw, so a failed start still shows in calls.
    record->calls.push_back("startCamera");
    if (!record->cameraStartFailure.empty()) throw std::runtime_error(record->cameraStartFailure);
  }
  void startMicrophone() override {
    record->calls.push_back("startMicrophone");
    if (!record->microphoneStartFailure.empty()) {
      throw std::runtime_error(record->microphoneStartFailure);
    }
  }
  void stopCamera() override { record->calls.push_back("stopCamera"); }
  void stopMicrophone() override { record->calls.push_back("stopMicrophone"); }
  void stopAll() override { record->calls.push_back("stopAll"); }
  bool sendCamera(const MeetingCameraFrame&, std::uint64_t) override {
    // Counts attempts: a frame that is refused is counted as well.
    ++record->sentFrames;
    return record->sendCameraResult;
  }
  bool writeMicrophone(std::span<const std::uint8_t> packet, std::uint64_t) override {
    // The countdown stops at 0, and a negative value passes both checks unchanged. With 1, the
    // first write lowers it to 0 and is recorded, and the second returns false without being
    // recorded.
    if (record->writesBeforeFailure == 0) return false;
    if (record->writesBeforeFailure > 0) --record->writesBeforeFailure;
    // An empty packet is recorded as 0, because reading its first byte would be out of bounds.
    record->writtenPackets.push_back(packet.empty() ? 0 : packet[0]);
    return true;
  }
  void activateCameraExtension() override { record->calls.push_back("activate"); }
  std::shared_ptr<DeviceRecord> record;
};

// Starts and stops complete only when the test says so, so that operations can overlap.
struct SoundRecord {
  // Changes when a pending completion runs, not when start or stop is called. A test may also set
  // it directly.
  bool running = false;
  std::vector<std::string> log;
  std::deque<std::function<void()>> pending;
  // Read when the completion runs, so it can still be set after start was called.
  std::string startFailure;
  int inFlight = 0;
  // The highest inFlight has reached; 1 means that no start or stop was issued before the previous
  // one completed.
  int mostInFlight = 0;
};

struct FakeSound final : MeetingSoundPort {
  explicit FakeSound(std::shared_ptr<SoundRecord> record) : record(std::move(record)) {}
  bool isRunning() const override { return record->running; }
  void start(StartCompletion completion) override {
    record->log.push_back("start");
    track();
    // The record keeps its pending completions, so they refer to it without owning it.
    record->pending.push_back([record = record.get(), completion = std::move(completion)] {
      // Lowered before the completion is called, because that completion may lead straight to the
      // next start or stop. Lowering it afterwards would count the two as overlapping and push
      // mostInFlight to 2.
      --record->inFlight;
      if (!record->startFailure.empty()) return completion(record->startFailure);
      // Set before the completion, so that code called from it already sees isRunning return true.
      // A failed start leaves the old value.
      record->running = true;
      completion(std::nullopt);
    });
  }
  void stop(std::function<void()> completion) override {
    record->log.push_back("stop");
    track();
    record->pending.push_back([record = record.get(), completion = std::move(completion)] {
      --record->inFlight;
      record->running = false;
      completion();
    });
  }
  void track() {
    ++record->inFlight;
    record->mostInFlight = std::max(record->mostInFlight, record->inFlight);
  }
  std::shared_ptr<SoundRecord> record;
};

class MeetingCoordinatorTest : public ::testing::Test {
 protected:
  MeetingCoordinatorTest() { build(); }

  // The fakes move into the coordinator while the fixture keeps their records. Both lambdas
  // capture the fixture, so the coordinator must not be used after the fixture is gone.
  void build() {
    VelaMeetingCoordinator::Dependencies dependencies{
        queue, std::make_unique<FakeDevices>(devices), std::make_unique<FakeSound>(sound),
        [this](const crypto::SecretBytes& secret) {
          auto record = std::make_shared<MediaRecord>();
          record->secret = secret;
          // Recorded as soon as the factory is called, so an empty list proves that no media host
          // was asked for.
          sessions.push_back(record);
          return std::make_unique<FakeMedia>(record);
        },
        [this](std::span<std::uint8_t> out) {
          if (!randomWorks) return false;
          // The counter carries on between calls, so two 32-byte draws from a new fixture give 1
          // to 32 and then 33 to 64. That makes secrets predictable yet different; after 255 the
          // byte wraps to 0.
          for (auto& byte : out) byte = nextRandom++;
          return true;
        }};
    coordinator = std::make_unique<VelaMeetingCoordinator>(std::move(dependencies));
  }

  // Runs the main queue and completes sound starts and stops until nothing is left.
  void settle() {
    // Queue work can ask for a sound start or stop, and completing one can post more queue work,
    // so the two alternate. The loop ends just after a drain that leaves nothing pending.
    for (;;) {
      queue.drain();
      if (sound->pending.empty()) break;
      // Taken off the deque before it runs, because the completion may add a new entry to the same
      // deque.
      auto next = std::move(sound->pending.front());
      sound->pending.pop_front();
      next();
    }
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
  // Declared after the clock because members are built in order and the queue is given the clock.
  ManualMainQueue queue{clock};
  std::shared_ptr<DeviceRecord> devices = std::make_shared<DeviceRecord>();
  std::shared_ptr<SoundRecord> sound = std::make_shared<SoundRecord>();
  std::vector<std::shared_ptr<MediaRecord>> sessions;
  std::vector<std::pair<std::uint16_t, crypto::SecretBytes>> offers;
  bool randomWorks = true;
  std::uint8_t nextRandom = 1;
  // Declared last so that it is destroyed first, while the queue and the records its fakes use
  // still exist.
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
  // Packet 1 is accepted and uses up the allowance; packet 2 is refused, which switches the
  // microphone off.
  devices->writesBeforeFailure = 1;
  devices->status = "Install Quenby Arc Microphone on the Mac first.";
  for (std::uint8_t n = 1; n <= 3; ++n) session.callbacks.onMicrophone(Bytes{n, 0}, n);
  queue.drain();
  EXPECT_EQ(devices->writtenPackets, (std::vector<std::uint8_t>{1}));
  EXPECT_FALSE(coordinator->microphoneEnabled());
  EXPECT_EQ(coordinator->message(), "Install Quenby Arc Microphone on the Mac first.");
}

TEST_F(MeetingCoordinatorTest, StartFailuresJoinTheMessageWhileSoundStillRuns) {
  MediaRecord& session = startSession();
  devices->cameraStartFailure = "Activate Quenby Arc Camera on the Mac first.";
  devices->microphoneStartFailure = "Install Quenby Arc Microphone on the Mac first.";
  request(session, {.sound = true, .microphone = true, .camera = true});
  settle();
  EXPECT_TRUE(coordinator->soundEnabled());
  EXPECT_FALSE(coordinator->cameraEnabled());
  EXPECT_FALSE(coordinator->microphoneEnabled());
  // The camera's text comes first, then the microphone's, joined by a space.
  EXPECT_EQ(coordinator->message(),
            "Activate Quenby Arc Camera on the Mac first. Install Quenby Arc Microphone on the "
            "Mac first.");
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
  // Mimics a capture that has already died when it reports the failure, so isRunning answers false
  // by then.
  sound->running = false;
  coordinator->audio().onFailure("Mac sound capture stopped.");
  // Checked before any drain: the phone is told within the onFailure call itself.
  ASSERT_FALSE(session.statuses.empty());
  EXPECT_EQ(session.statuses[0].first,
            (MeetingMediaState{.sound = false, .microphone = false, .camera = true}));
  EXPECT_EQ(coordinator->message(), "Mac sound capture stopped.");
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
  // The fake does not link availability to starting, so a missing camera needs both fields set.
  devices->cameraStartFailure = "Activate Quenby Arc Camera on the Mac first.";
  MediaRecord& session = startSession();
  request(session, {.sound = false, .microphone = false, .camera = true});
  settle();
  ASSERT_FALSE(coordinator->cameraEnabled());

  devices->cameraAvailable = true;
  devices->cameraStartFailure.clear();
  // No second request is made: the refresh alone must retry the camera that the phone asked for
  // earlier.
  coordinator->refreshDevices();
  settle();
  EXPECT_TRUE(coordinator->cameraAvailable());
  EXPECT_TRUE(coordinator->cameraEnabled());
  EXPECT_EQ(session.statuses.back().second, meetingActiveMessage);
}

}  // namespace
}  // namespace tessavue
