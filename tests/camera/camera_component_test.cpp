// The camera component as other programs meet it: the real `tessavue-camera` in a headless
// PipeWire session of the test's own, a PipeWire consumer of the test, and feeders that play the
// application, signed by the build, unsigned, or signed by another team.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/code_signature.hpp"
#include "tests/camera/pipewire_consumer.hpp"
#include "tests/camera/pipewire_session.hpp"
#include "tests/platform/code_signing_keys.hpp"

namespace tessavue::camera {
namespace {

namespace fs = std::filesystem;
using testing::PipeWireConsumer;
using testing::ServiceProcess;

constexpr const char* otherTeam = "ZYXWV98765";
// The colour the feeders send, in memory order (blue, green, red, alpha).
constexpr std::array<std::uint8_t, 4> fedColour{0x20, 0x80, 0xe0, 0xff};
constexpr std::array<std::uint8_t, 4> black{0, 0, 0, 0};

// Polls `condition` for up to `seconds`; the waits bound a failure, they measure nothing.
template <typename Condition>
bool eventually(Condition condition, double seconds = 10.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

class CameraComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = testing::PipeWireSession::start();
    ASSERT_TRUE(session) << "could not start the PipeWire session";
    trusted = work.path() + "/trusted";
    otherKey = tessavue::testing::makeSigningKey(work.path(), trusted, otherTeam);
    ASSERT_FALSE(otherKey.empty());
    for (const auto& entry : fs::directory_iterator(TESSAVUE_TRUSTED_KEYS_DIR)) {
      fs::copy_file(entry.path(), fs::path(trusted) / entry.path().filename());
    }
    socketPath = session->runtimeFolder() + "/tessavue-camera/sink.socket";
    // The component's standard error comes back as its log.
    camera = ServiceProcess::start(
        {TESSAVUE_CAMERA_PROGRAM, "--socket", socketPath, "--trusted-keys", trusted},
        session->environment(), 2);
    ASSERT_TRUE(camera);
    ASSERT_TRUE(awaitLog("tessavue-camera: serving"));
    session->enterSession();
  }
  void TearDown() override {
    consumer.reset();
    if (camera) camera->stop();
    session.reset();
  }

  // Reads the component's log until a line containing `text`; remembers what it read.
  bool awaitLog(const std::string& text) {
    for (const auto& line : log) {
      if (line.find(text) != std::string::npos) return true;
    }
    while (auto line = camera->readLine(10.0)) {
      log.push_back(*line);
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }

  struct Feeder {
    ServiceProcess process;
    int startStatus = 1;
  };
  std::optional<Feeder> feed(const std::string& program) {
    auto process =
        ServiceProcess::start({program, socketPath, std::to_string(fedColour[0]),
                               std::to_string(fedColour[1]), std::to_string(fedColour[2])},
                              session->environment(), 3);
    if (!process) return std::nullopt;
    const auto device = process->readLine(10.0);
    if (!device || device->rfind("device ", 0) != 0 || *device == "device 0 0") return std::nullopt;
    const auto start = process->readLine(10.0);
    if (!start || start->rfind("start ", 0) != 0) return std::nullopt;
    return Feeder{std::move(*process), std::stoi(start->substr(6))};
  }
  // A copy of the build's feeder, outside its signature.
  std::string copyOfFeeder(const std::string& name) {
    const auto copy = fs::path(work.path()) / name / "camera_feed_client";
    fs::create_directories(copy.parent_path());
    fs::copy_file(TESSAVUE_FEED_CLIENT, copy);
    return copy.string();
  }
  bool consumerSees(const std::array<std::uint8_t, 4>& colour) {
    return eventually([&] { return consumer->seen().firstPixel == colour; });
  }

  tessavue::testing::TemporaryFolder work;
  std::unique_ptr<testing::PipeWireSession> session;
  std::string trusted;
  std::string otherKey;
  std::string socketPath;
  std::optional<ServiceProcess> camera;
  std::unique_ptr<PipeWireConsumer> consumer;
  std::vector<std::string> log;
};

TEST_F(CameraComponentTest, ConsumerSeesBlackThenTheFedColourAtAboutFifteenFramesASecond) {
  consumer = PipeWireConsumer::connect("com.tessavue.camera.device", testing::spaFormatBGRA());
  ASSERT_TRUE(consumer);
  ASSERT_TRUE(eventually([&] { return consumer->seen().frames >= 3; }));
  EXPECT_EQ(consumer->seen().firstPixel, black);

  auto feeder = feed(TESSAVUE_FEED_CLIENT);
  ASSERT_TRUE(feeder);
  ASSERT_EQ(feeder->startStatus, 0);
  ASSERT_TRUE(consumerSees(fedColour));

  // About 15 a second: counted over a bounded stretch with loose bounds.
  const auto before = consumer->seen().frames;
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto rate = static_cast<double>(consumer->seen().frames - before) / elapsed;
  EXPECT_GT(rate, 7.0);
  EXPECT_LT(rate, 30.0);
  EXPECT_EQ(consumer->seen().firstPixel, fedColour);

  // Stopping the feed brings black back.
  feeder->process.stop();
  EXPECT_TRUE(consumerSees(black));
}

TEST_F(CameraComponentTest, ConsumerAskingForAnotherFormatGetsNoFrames) {
  consumer = PipeWireConsumer::connect("com.tessavue.camera.device", testing::spaFormatRGB());
  ASSERT_TRUE(consumer);
  auto good = PipeWireConsumer::connect("com.tessavue.camera.device", testing::spaFormatBGRA());
  ASSERT_TRUE(good);
  ASSERT_TRUE(eventually([&] { return good->seen().frames >= 3; }));
  const auto seen = consumer->seen();
  EXPECT_EQ(seen.frames, 0u) << "negotiated " << seen.negotiatedFormat;
  EXPECT_FALSE(seen.streaming);
}

TEST_F(CameraComponentTest, UnsignedAndOtherTeamFeedersAreRefused) {
  auto unsignedFeeder = feed(copyOfFeeder("unsigned"));
  ASSERT_TRUE(unsignedFeeder);
  EXPECT_NE(unsignedFeeder->startStatus, 0);
  EXPECT_TRUE(
      awaitLog("[com.tessavue.mac.camera:authorization] Camera feed rejected: running "
               "host identity or team validation failed; pid=" +
               std::to_string(unsignedFeeder->process.pid()) + ", status=1"));

  const auto otherTeamCopy = copyOfFeeder("other-team");
  ASSERT_FALSE(platform::signCode(otherTeamCopy, "com.tessavue.mac", otherTeam, otherKey));
  auto otherTeamFeeder = feed(otherTeamCopy);
  ASSERT_TRUE(otherTeamFeeder);
  EXPECT_NE(otherTeamFeeder->startStatus, 0);
  EXPECT_TRUE(
      awaitLog("Camera feed rejected: running host identity or team validation failed; "
               "pid=" +
               std::to_string(otherTeamFeeder->process.pid()) + ", status=8"));

  // The build's signed feeder is admitted.
  auto signedFeeder = feed(TESSAVUE_FEED_CLIENT);
  ASSERT_TRUE(signedFeeder);
  EXPECT_EQ(signedFeeder->startStatus, 0);
}

TEST_F(CameraComponentTest, SecondSignedFeederWaitsUntilTheFirstStops) {
  auto first = feed(TESSAVUE_FEED_CLIENT);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->startStatus, 0);
  auto second = feed(TESSAVUE_FEED_CLIENT);
  ASSERT_TRUE(second);
  EXPECT_NE(second->startStatus, 0);
  EXPECT_TRUE(awaitLog("Camera feed rejected: another client owns the feed; requestedPID=" +
                       std::to_string(second->process.pid()) +
                       ", activePID=" + std::to_string(first->process.pid())));
  first->process.stop();  // it stops its stream as it ends
  // The component reads the first feeder's goodbye in its own time: a refused feeder changes
  // nothing, so asking again until then is harmless.
  std::optional<Feeder> third;
  EXPECT_TRUE(eventually([&] {
    third = feed(TESSAVUE_FEED_CLIENT);
    return third && third->startStatus == 0;
  }));
}

// Start-up stops at the first step that fails and names it.
TEST(CameraComponentStartup, FailureEndsTheProgramNamingTheStep) {
  tessavue::testing::TemporaryFolder folder;
  const auto runtime = folder.path() + "/run";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const auto shared = folder.path() + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  struct Case {
    std::string socket;
    std::string step;
  };
  for (const auto& [socket, step] :
       {Case{shared + "/sink.socket", "start-up failed: create the sink socket"},
        Case{runtime + "/tessavue-camera/sink.socket",
             "start-up failed: publish the PipeWire camera node"}}) {
    // No PipeWire runs in this runtime folder.
    auto camera =
        ServiceProcess::start({TESSAVUE_CAMERA_PROGRAM, "--socket", socket},
                              {"XDG_RUNTIME_DIR=" + runtime, "PIPEWIRE_RUNTIME_DIR=" + runtime,
                               "PIPEWIRE_REMOTE=pipewire-0"},
                              2);
    ASSERT_TRUE(camera);
    bool named = false;
    while (auto line = camera->readLine(10.0)) {
      if (line->find(step) != std::string::npos) named = true;
    }
    EXPECT_TRUE(named) << step;
    EXPECT_TRUE(eventually([&] { return !camera->running(); }));
  }
}

}  // namespace
}  // namespace tessavue::camera
