// The camera component as other programs meet it: the real `tessavue-camera` in a headless
// PipeWire session of the test's own, a PipeWire consumer of the test, and feeders that play the
// application, signed by the build, unsigned, or signed by another team.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/code_signature.hpp"
#include "platform/linux/camera_sink_protocol.hpp"
#include "tests/camera/pipewire_consumer.hpp"
#include "tests/camera/pipewire_session.hpp"
#include "tests/platform/code_signing_keys.hpp"

namespace tessavue::camera {
namespace {

namespace fs = std::filesystem;
namespace sink = platform::camera_sink;
using testing::PipeWireConsumer;
using testing::ServiceProcess;

constexpr const char* otherTeam = "ZYXWV98765";
// The colour the feeders send, in memory order (blue, green, red, alpha).
constexpr std::array<std::uint8_t, 4> fedColour{0x20, 0x80, 0xe0, 0xff};
constexpr std::array<std::uint8_t, 4> black{0, 0, 0, 0xff};  // opaque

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
    // The component's standard error comes back as its log. It runs with the descriptor limit
    // of a usual desktop session (1,024), whatever this machine's limit is.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit desktop{saved};
    desktop.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
    camera = ServiceProcess::start(
        {TESSAVUE_CAMERA_PROGRAM, "--socket", socketPath, "--trusted-keys", trusted},
        session->environment(), 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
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

// One raw format a consumer may ask for, and where the top-left pixel's components lie in a frame
// of the standard layout (planes one after another, rows tightly packed).
struct RawFormat {
  const char* caps;  // GStreamer's name
  std::size_t frameBytes;
  std::size_t y, u, v;  // offsets of the first pixel's components; BGRA: blue, green, red
  std::size_t alpha;    // BGRA only
};
void PrintTo(const RawFormat& format, std::ostream* out) { *out << format.caps; }
constexpr std::size_t pixels = 1280 * 720;
const RawFormat rawFormats[] = {
    {"BGRA", pixels * 4, 0, 1, 2, 3},
    {"I420", pixels * 3 / 2, 0, pixels, pixels + pixels / 4, 0},
    {"NV12", pixels * 3 / 2, 0, pixels, pixels + 1, 0},
    {"YUY2", pixels * 2, 0, 1, 3, 0},
};

class CameraFormatTest : public CameraComponentTest,
                         public ::testing::WithParamInterface<RawFormat> {
 protected:
  // The newest frame a `gst-launch-1.0 pipewiresrc` pipeline that insists on the format gets, as
  // the first pixel's three components (and alpha); nothing when it negotiated no frame.
  std::optional<std::array<int, 4>> captureWithGStreamer() {
    const auto& format = GetParam();
    const auto file = work.path() + "/frames-" + std::to_string(++captures) + ".raw";
    auto pipeline = ServiceProcess::start(
        {"gst-launch-1.0", "-q", "pipewiresrc", "target-object=com.tessavue.camera.device",
         "num-buffers=3", "!",
         std::string("video/x-raw,format=") + format.caps + ",width=1280,height=720", "!",
         "filesink", "location=" + file},
        session->environment());
    if (!pipeline) return std::nullopt;
    const auto status = pipeline->waitForExit(20.0);
    if (!status) pipeline->stop();
    if (status != 0) return std::nullopt;
    std::ifstream frames(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(frames)),
                                  std::istreambuf_iterator<char>());
    if (bytes.size() < format.frameBytes || bytes.size() % format.frameBytes != 0) {
      ADD_FAILURE() << "captured " << bytes.size() << " bytes of " << format.caps;
      return std::nullopt;
    }
    const auto* last =
        reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size() - format.frameBytes;
    return std::array<int, 4>{last[format.y], last[format.u], last[format.v],
                              format.alpha ? last[format.alpha] : 0};
  }
  int captures = 0;
};

// A pixel matches when each component is within `tolerance` (YUV rounding differs by a step).
::testing::AssertionResult near(const std::optional<std::array<int, 4>>& seen,
                                const std::array<int, 4>& expected, int tolerance) {
  if (!seen) return ::testing::AssertionFailure() << "no frame";
  for (std::size_t at = 0; at < 4; ++at) {
    if (std::abs((*seen)[at] - expected[at]) > tolerance) {
      return ::testing::AssertionFailure()
             << "got " << (*seen)[0] << "," << (*seen)[1] << "," << (*seen)[2] << "," << (*seen)[3];
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_P(CameraFormatTest, ConsumerOfTheFormatSeesOpaqueBlackThenTheFedColour) {
  const bool bgra = std::string(GetParam().caps) == "BGRA";
  // Black in BT.601 limited range is Y 16 with neutral chroma; in BGRA it is opaque.
  const std::array<int, 4> expectedBlack =
      bgra ? std::array<int, 4>{0, 0, 0, 255} : std::array<int, 4>{16, 128, 128, 0};
  EXPECT_TRUE(near(captureWithGStreamer(), expectedBlack, 1));

  auto feeder = feed(TESSAVUE_FEED_CLIENT);
  ASSERT_TRUE(feeder);
  ASSERT_EQ(feeder->startStatus, 0);
  // Blue 0x20, green 0x80, red 0xe0 in BT.601 limited range: Y 141, U 72, V 177.
  const std::array<int, 4> expectedFed =
      bgra ? std::array<int, 4>{0x20, 0x80, 0xe0, 255} : std::array<int, 4>{141, 72, 177, 0};
  std::optional<std::array<int, 4>> seen;
  EXPECT_TRUE(eventually(
      [&] {
        seen = captureWithGStreamer();
        return near(seen, expectedFed, 3);
      },
      30.0))
      << near(seen, expectedFed, 3).message();
}

INSTANTIATE_TEST_SUITE_P(EveryOfferedFormat, CameraFormatTest, ::testing::ValuesIn(rawFormats),
                         [](const auto& info) { return std::string(info.param.caps); });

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

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  return address;
}

// A program connects, forks, and execs the signed application while its child, which runs code
// of its own, asks to feed over the inherited connection: the child is what gets checked.
TEST_F(CameraComponentTest, StartSentByAnotherProcessThanTheSignedOneIsRefused) {
  const auto address = addressOf(socketPath);
  const auto signedProgram = fs::canonical(TESSAVUE_FEED_CLIENT).string();
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t connecting = ::fork();
  ASSERT_GE(connecting, 0);
  if (connecting == 0) {
    // Without close-on-exec: the connection stays open in the signed program.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sink::SinkMessage welcome;
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::recv(fd, &welcome, sizeof welcome, 0) != static_cast<ssize_t>(sizeof welcome)) {
      ::_exit(1);
    }
    const pid_t parent = ::getpid();
    if (::fork() == 0) {
      char link[64];
      std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(parent));
      char target[4096];
      for (int attempt = 0; attempt < 500; ++attempt) {
        const auto length = ::readlink(link, target, sizeof target - 1);
        if (length > 0) {
          target[length] = '\0';
          if (std::strcmp(target, signedProgram.c_str()) == 0) break;
        }
        ::usleep(10'000);
      }
      sink::SinkMessage start;
      start.type = sink::MessageType::startStream;
      ::send(fd, &start, sizeof start, MSG_NOSIGNAL);
      timeval wait{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      sink::SinkMessage result;
      const bool answered =
          ::recv(fd, &result, sizeof result, 0) == static_cast<ssize_t>(sizeof result) &&
          result.type == sink::MessageType::startResult;
      char line[64];
      const int length = std::snprintf(line, sizeof line, "%d %d\n", static_cast<int>(::getpid()),
                                       answered ? result.status : 12345);
      [[maybe_unused]] const auto written = ::write(report[1], line, static_cast<size_t>(length));
      ::_exit(0);
    }
    ::execl(signedProgram.c_str(), signedProgram.c_str(), "--idle", static_cast<char*>(nullptr));
    ::_exit(1);
  }
  ::close(report[1]);
  std::string line;
  pollfd poller{report[0], POLLIN, 0};
  char byte = 0;
  while (::poll(&poller, 1, 15'000) > 0 && ::read(report[0], &byte, 1) == 1 && byte != '\n') {
    line += byte;
  }
  ::close(report[0]);
  ::kill(connecting, SIGTERM);
  ::waitpid(connecting, nullptr, 0);
  int child = 0;
  int status = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &child, &status), 2) << line;
  EXPECT_NE(status, 0);
  EXPECT_TRUE(
      awaitLog("Camera feed rejected: running host identity or team validation failed; pid=" +
               std::to_string(child) + ", status=1"));
}

// CPU time the process has used so far, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST_F(CameraComponentTest, ManyIdleConnectionsLeaveTheSignedFeederServedAndTheComponentQuiet) {
  constexpr int idleConnections = 2000;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < idleConnections + 200) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, idleConnections + 200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  const auto address = addressOf(socketPath);
  std::vector<int> idle;
  for (int opened = 0; opened < idleConnections; ++opened) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
    // The backlog is short: a full one answers EAGAIN until the component accepts.
    bool connected = false;
    for (int attempt = 0; attempt < 200 && !connected; ++attempt) {
      connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      if (!connected) ::usleep(5'000);
    }
    if (!connected) {
      ADD_FAILURE() << "the component stopped accepting after " << opened << " connections";
      break;
    }
  }
  const auto before = cpuSeconds(camera->pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // A loop that keeps failing to accept would use the whole second.
  EXPECT_LT(cpuSeconds(camera->pid()) - before, 0.3);

  auto feeder = feed(TESSAVUE_FEED_CLIENT);
  ASSERT_TRUE(feeder);
  EXPECT_EQ(feeder->startStatus, 0);
  for (const int fd : idle) ::close(fd);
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
