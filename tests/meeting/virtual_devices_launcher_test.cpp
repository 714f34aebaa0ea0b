// Starting the camera component for every login: the service unit it installs for the user's
// systemd manager, and the autostart entry and child where no manager answers (a private D-Bus
// bus without one).

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/systemd_camera_component_launcher.hpp"
#include "tests/support/qt_events.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

// Writes a shell script that creates the marker file, so the marker's existence proves that the
// component really ran.
std::filesystem::path writeComponent(const std::filesystem::path& folder,
                                     const std::filesystem::path& marker) {
  const auto component = folder / "tessavue-camera";
  // The temporary stream closes at the end of this statement. The script is then complete and no
  // longer open for writing, which Linux would refuse to execute.
  std::ofstream(component) << "#!/bin/sh\necho started > '" << marker.string() << "'\n";
  std::filesystem::permissions(component, std::filesystem::perms::owner_all);
  return component;
}

// Shared between the completion and the polling test. Both fields change under the lock, so
// whoever sees done also sees the final failure; done with an empty failure means success.
struct Outcome {
  std::mutex lock;
  bool done = false;
  std::optional<std::string> failure;
};

// Runs the Qt event loop (which serves the fake manager) until the launcher reports.
bool waitFor(Outcome& outcome) {
  return testing::pumpEventsUntil([&outcome] {
    // Held for one check only, so the completion can take the lock between two polls.
    const std::scoped_lock guard(outcome.lock);
    return outcome.done;
  });
}

// Polls for up to 400 x 25 ms, about 10 seconds, without running Qt events. The condition is
// evaluated once more at the end, so a change during the last sleep still counts.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 400 && !condition(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return condition();
}

class CameraComponentLauncher : public ::testing::Test {
 protected:
  // Qt's event loop and D-Bus classes need an application object before the first test uses them.
  static void SetUpTestSuite() { testing::ensureCoreApplication(); }

  // Members are initialized in declaration order: marker needs folder, and component needs both,
  // so these three lines must keep their order.
  testing::TemporaryFolder folder;
  std::filesystem::path marker = std::filesystem::path(folder.path()) / "marker";
  std::filesystem::path component = writeComponent(folder.path(), marker);

  // Launches and waits for the report. The completion writes to outcome by reference, so outcome
  // must live until then. A failed ASSERT here leaves only this helper, and the calling test
  // carries on.
  void launch(SystemdCameraComponentLauncher& launcher, Outcome& outcome) {
    const auto installed = launcher.installedComponent();
    ASSERT_TRUE(installed);
    launcher.launch(*installed, [&outcome](std::optional<std::string> failure) {
      const std::scoped_lock guard(outcome.lock);
      outcome.failure = std::move(failure);
      outcome.done = true;
    });
    ASSERT_TRUE(waitFor(outcome));
  }
};

SystemdCameraComponentLauncher::Options options(std::optional<std::filesystem::path> component,
                                                std::optional<std::string> bus = std::nullopt,
                                                std::optional<std::filesystem::path> config = {},
                                                std::function<bool(int)> answers = {}) {
  return {std::move(component), std::move(bus), std::move(config), std::move(answers)};
}

TEST_F(CameraComponentLauncher, OnlyAnExecutableComponentCountsAsInstalled) {
  SystemdCameraComponentLauncher missing(options(std::filesystem::path(folder.path()) / "absent"));
  EXPECT_FALSE(missing.installedComponent());
  SystemdCameraComponentLauncher relative(options(std::filesystem::path("tessavue-camera")));
  EXPECT_FALSE(relative.installedComponent());
  std::filesystem::permissions(
      component, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  SystemdCameraComponentLauncher notExecutable(options(component));
  EXPECT_FALSE(notExecutable.installedComponent());
  // Beside the test program there is no component.
  SystemdCameraComponentLauncher beside(options(std::nullopt));
  EXPECT_FALSE(beside.installedComponent());
}

TEST(CameraServiceUnit, StartsAtLoginComesBackWithPipeWireAndQuotesItsPath) {
  EXPECT_EQ(SystemdCameraComponentLauncher::unitFile("/opt/quenby/bin/tessavue-camera", true),
            "[Unit]\n"
            "Description=Quenby Arc Camera\n"
            "After=pipewire.service\n"
            "Wants=pipewire.service\n"
            "PartOf=pipewire.service\n"
            "StartLimitIntervalSec=60\n"
            "StartLimitBurst=30\n"
            "\n"
            "[Service]\n"
            "ExecStart=\"/opt/quenby/bin/tessavue-camera\"\n"
            "Restart=on-failure\n"
            "RestartSec=2\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target pipewire.service\n");
  // Without PipeWire's service there is nothing to bind to.
  const auto unbound = SystemdCameraComponentLauncher::unitFile("/opt/tessavue-camera", false);
  EXPECT_EQ(unbound.find("pipewire"), std::string::npos);
  EXPECT_NE(unbound.find("WantedBy=default.target\n"), std::string::npos);

  // Spaces, quotes, backslashes, specifiers, dollar signs, separators and control characters
  // stay one literal word (the manager reading it back is the systemd test's).
  const struct {
    const char* path;
    const char* word;
  } cases[] = {
      {"/home/a b/tessavue-camera", R"("/home/a b/tessavue-camera")"},
      {"/x/\"quoted\"/c", R"("/x/\"quoted\"/c")"},
      {"/x/back\\slash", R"("/x/back\\slash")"},
      {"/x/100%n/c", R"("/x/100%%n/c")"},
      {"/x/$HOME/c", R"("/x/$HOME/c")"},
      {"/x/a;b/c", R"("/x/a;b/c")"},
      {"/x/new\nline", R"("/x/new\x0aline")"},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(SystemdCameraComponentLauncher::unitCommandWord(item.path), item.word) << item.path;
  }
  EXPECT_THROW(SystemdCameraComponentLauncher::unitFile("tessavue-camera", true),
               std::invalid_argument);
}

class WithoutAManager : public CameraComponentLauncher {
 protected:
  void SetUp() override {
    bus = testing::DBusDaemon::start();  // a bus on which no manager answers
    ASSERT_TRUE(bus);
  }
  std::filesystem::path config = std::filesystem::path(folder.path()) / "config";
  std::filesystem::path entry = config / "autostart" / "tessavue-camera.desktop";
  std::optional<testing::DBusDaemon> bus;

  std::filesystem::path script(const std::string& body) {
    const auto path = std::filesystem::path(folder.path()) / "bin dir" / "tessavue-camera";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
};

TEST_F(WithoutAManager, InstallsAnAutostartEntryAndCountsOnceTheComponentAnswers) {
  const auto started = script("echo $$ > '" + marker.string() + "'\nexec sleep 30\n");
  std::atomic<int> probes{0};
  SystemdCameraComponentLauncher launcher(options(started, bus->address(), config, [&](int) {
    ++probes;
    return std::filesystem::exists(marker);
  }));
  Outcome outcome;
  launch(launcher, outcome);
  EXPECT_FALSE(outcome.failure) << *outcome.failure;
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::ifstream file(entry);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(text.find("Exec=\"" + started.string() + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(config / "systemd" / "user" / "tessavue-camera.service"));
  // Removing it (as uninstalling does) leaves no entry behind.
  EXPECT_FALSE(launcher.remove());
  EXPECT_FALSE(std::filesystem::exists(entry));
  std::ifstream pidFile(marker);
  pid_t pid = 0;
  ASSERT_TRUE(pidFile >> pid);
  ::kill(pid, SIGTERM);
}

TEST_F(WithoutAManager, AComponentThatEndsFirstIsReportedWithItsOwnReason) {
  const auto failing = script(
      "echo 'tessavue-camera: start-up failed: /run/user/1/tessavue-camera is not a folder "
      "private to this user' >&2\nexit 1\n");
  SystemdCameraComponentLauncher launcher(
      options(failing, bus->address(), config, [](int) { return false; }));
  Outcome outcome;
  launch(launcher, outcome);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(*outcome.failure,
            "start-up failed: /run/user/1/tessavue-camera is not a folder private to this user.");
  EXPECT_FALSE(std::filesystem::exists(entry)) << "a component that cannot start is not kept";
}

TEST_F(WithoutAManager, AComponentThatDoesNotAnswerIsStoppedAndReported) {
  const auto silent = script("echo $$ > '" + marker.string() + "'\nexec sleep 30\n");
  auto settings = options(silent, bus->address(), config, [](int) { return false; });
  settings.answerTimeout = std::chrono::milliseconds(1000);
  SystemdCameraComponentLauncher launcher(settings);
  Outcome outcome;
  launch(launcher, outcome);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(*outcome.failure, "The camera component did not answer within 1 second.");
  std::ifstream pidFile(marker);
  pid_t pid = 0;
  ASSERT_TRUE(pidFile >> pid);
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << "still running";
}

TEST_F(WithoutAManager, ReportsAComponentThatCannotRun) {
  std::ofstream(component) << "not a program\n";  // executable bit set, but no interpreter line
  std::filesystem::permissions(component, std::filesystem::perms::owner_all);
  SystemdCameraComponentLauncher launcher(
      options(component, "unix:path=" + folder.path() + "/no-bus-here", config));
  Outcome outcome;
  launch(launcher, outcome);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(*outcome.failure, "Exec format error");
}

}  // namespace
}  // namespace tessavue
