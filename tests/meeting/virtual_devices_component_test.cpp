// Meeting mode as the program builds it, with the real camera component: a component that
// refuses to start is shown with its own reason on the meeting page's status, a component that
// has stopped (SIGSTOP) never holds up the main queue, and the connection that finds the camera
// outlives the component's time-out for connections that start no stream.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/meeting/meeting_mode.hpp"
#include "platform/linux/socket_virtual_camera.hpp"
#include "tests/camera/pipewire_session.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

// Drains the main queue until `condition` holds, waiting real time for the component.
bool drainUntil(ManualMainQueue& queue, const std::function<bool()>& condition) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    queue.drain();
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  queue.drain();
  return condition();
}

TEST(CameraActivation, AComponentThatRefusesToStartIsShownWithItsReason) {
  testing::TemporaryFolder folder;
  const std::string runtime = folder.path() + "/run";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  // Others could reach this folder: the component refuses to serve from it.
  const std::string socketFolder = runtime + "/tessavue-camera";
  ASSERT_EQ(::mkdir(socketFolder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socketFolder.c_str(), 0755), 0);
  auto bus = testing::DBusDaemon::start();  // no user manager on it: autostart entry and child
  ASSERT_TRUE(bus);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder.path() + "/config").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + folder.path() + "/no-sound-server").c_str(), 1);
  ::unsetenv("TESSAVUE_CAMERA_SOCKET");

  FakeClock clock;
  ManualMainQueue queue(clock);
  auto meeting = makeMeetingCoordinator(queue, {TESSAVUE_CAMERA_PROGRAM});
  meeting->activateCamera();
  EXPECT_EQ(meeting->deviceStatus(), "Activating Quenby Arc Camera…");
  const std::string failed = "Camera activation failed: ";
  ASSERT_TRUE(drainUntil(queue, [&] { return meeting->deviceStatus().rfind(failed, 0) == 0; }))
      << meeting->deviceStatus();
  EXPECT_EQ(meeting->deviceStatus(), failed + "start-up failed: create the sink socket: " +
                                         socketFolder + " is not a folder private to this user.");
  EXPECT_FALSE(meeting->cameraAvailable());
  // The page's refresh (and the periodic one) keeps the reason on screen.
  meeting->refreshDevices();
  queue.drain();
  EXPECT_EQ(meeting->deviceStatus().rfind(failed, 0), 0u) << meeting->deviceStatus();
  EXPECT_FALSE(
      std::filesystem::exists(folder.path() + "/config/autostart/tessavue-camera.desktop"));
}

// The component on `session`'s PipeWire, once it answers on its socket; no sound server, so the
// microphone side finds nothing. Nothing when it did not start or answer.
std::optional<testing::ServiceProcess> startAnsweringComponent(
    testing::PipeWireSession& session, const testing::TemporaryFolder& folder,
    std::vector<std::string> options) {
  session.enterSession();
  ::setenv("PULSE_SERVER", ("unix:" + folder.path() + "/no-sound-server").c_str(), 1);
  ::unsetenv("TESSAVUE_CAMERA_SOCKET");
  options.insert(options.begin(), TESSAVUE_CAMERA_PROGRAM);
  auto component = testing::ServiceProcess::start(options, session.environment());
  if (!component) return std::nullopt;
  const std::string socket = session.runtimeFolder() + "/tessavue-camera/sink.socket";
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (platform::cameraComponentAnswers(socket, 100)) return component;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TEST(CameraComponentStopped, TheMainQueueKeepsRunning) {
  auto session = testing::PipeWireSession::start();
  if (!session) GTEST_SKIP() << "no headless PipeWire session";
  testing::TemporaryFolder folder;
  auto component = startAnsweringComponent(*session, folder, {});
  ASSERT_TRUE(component);
  ASSERT_EQ(::kill(component->pid(), SIGSTOP), 0);

  FakeClock clock;
  ManualMainQueue queue(clock);
  const auto queuedAt = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point ranAt{};
  queue.post([&ranAt] { ranAt = std::chrono::steady_clock::now(); });
  // Creating meeting mode looks the devices up; the permission poll refreshes them every 3 s
  // (a dozen polls' worth here), and the phone may ask for the camera meanwhile.
  auto meeting = makeMeetingCoordinator(queue, {TESSAVUE_CAMERA_PROGRAM});
  for (int poll = 0; poll < 12; ++poll) meeting->refreshDevices();
  meeting->apply({false, false, true});
  queue.drain();
  EXPECT_LT(ranAt - queuedAt, std::chrono::milliseconds(100));
  EXPECT_FALSE(meeting->cameraAvailable()) << "a component that does not answer is absent";

  ::kill(component->pid(), SIGCONT);
  component->stop();
}

TEST(CameraComponentIdle, TheCameraStaysFoundPastTheTimeOutForConnectionsThatStartNothing) {
  auto session = testing::PipeWireSession::start();
  if (!session) GTEST_SKIP() << "no headless PipeWire session";
  testing::TemporaryFolder folder;
  // The component closes a connection that has not started a stream after 400 ms here (5 s
  // normally): the test outlives that several times without waiting seconds.
  auto component = startAnsweringComponent(*session, folder, {"--proof-timeout-ms", "400"});
  ASSERT_TRUE(component);

  FakeClock clock;
  ManualMainQueue queue(clock);
  auto meeting = makeMeetingCoordinator(queue, {TESSAVUE_CAMERA_PROGRAM});
  ASSERT_TRUE(drainUntil(queue, [&] { return meeting->cameraAvailable(); }));
  // Five time-outs pass with the main queue running as the program's does.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    queue.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A look at that moment (the permission poll's, or a phone's camera request) finds it at once.
  meeting->refreshDevices();
  EXPECT_TRUE(meeting->cameraAvailable());
  component->stop();
}

}  // namespace
}  // namespace tessavue
