// The camera's login service under a systemd user manager of the test's own (in a mount namespace
// of its own, where it may run outside a systemd-booted machine), with the real camera component
// and PipeWire's own user units: enabling installs and starts it, it comes back after PipeWire
// restarts, a component that cannot start is reported and removed, and removing it disables it.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/socket_virtual_camera.hpp"
#include "platform/linux/systemd_camera_component_launcher.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

namespace fs = std::filesystem;

class CameraService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !fs::exists("/lib/systemd/systemd") ||
        !fs::exists("/usr/lib/systemd/user/pipewire.service")) {
      GTEST_SKIP() << "needs root (for a mount namespace), systemd and PipeWire's user units";
    }
    runtime = folder.path() + "/run";
    home = folder.path() + "/home";
    config = home + "/.config";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    fs::create_directories(config);
    // PipeWire's units do not start for root, as which the namespace needs the test to run.
    for (const char* unit : {"pipewire.service", "pipewire.socket", "wireplumber.service"}) {
      const fs::path dropIn = fs::path(config) / "systemd" / "user" / (std::string(unit) + ".d");
      fs::create_directories(dropIn);
      std::ofstream(dropIn / "test.conf") << "[Unit]\nConditionUser=\n";
    }
    // The manager's own session bus (its dbus.socket, in the runtime folder): the manager joins
    // only a bus it runs itself.
    busAddress = "unix:path=" + runtime + "/bus";
    environment = {"XDG_RUNTIME_DIR=" + runtime,
                   "PIPEWIRE_RUNTIME_DIR=" + runtime,
                   "HOME=" + home,
                   "XDG_CONFIG_HOME=" + config,
                   "XDG_STATE_HOME=" + home + "/.local/state",
                   "XDG_DATA_HOME=" + home + "/.local/share",
                   "DBUS_SESSION_BUS_ADDRESS=" + busAddress,
                   "PIPEWIRE_REMOTE=pipewire-0",
                   "PULSE_SERVER=unix:" + runtime + "/no-sound-server",
                   "DISPLAY="};
    // The manager refuses to run unless the machine looks booted with systemd; only its own
    // namespace is made to look so. It reaches the basic target only: the units the test needs
    // are pulled in by the camera's own dependencies.
    manager = testing::ServiceProcess::start(
        {"unshare", "-m", "--propagation", "private", "sh", "-c",
         "(mount -t tmpfs tmpfs /run/systemd 2>/dev/null || mount -t tmpfs tmpfs /run) && "
         "mkdir -p /run/systemd/system && exec /lib/systemd/systemd --user --unit=basic.target"},
        environment);
    ASSERT_TRUE(manager);
    bool up = false;
    for (int attempt = 0; attempt < 200 && !up; ++attempt) {
      up = run("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
               "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.systemd1")
               .find("boolean true") != std::string::npos;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) GTEST_SKIP() << "a private systemd user manager could not be started here";
  }

  void TearDown() override {
    if (manager) manager->stop();
  }

  // systemctl --user in the test's session; its output.
  std::string systemctl(const std::vector<std::string>& arguments) const {
    std::string command = "systemctl --user --no-pager";
    for (const auto& argument : arguments) command += " '" + argument + "'";
    return run(command);
  }

  // A shell command in the test's session; its output.
  std::string run(const std::string& line) const {
    std::string command = "env";
    for (const auto& variable : environment) command += " '" + variable + "'";
    command += " " + line + " 2>/dev/null";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char chunk[1024];
      std::size_t got;
      while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
      ::pclose(pipe);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  std::string property(const std::string& unit, const std::string& name) const {
    return systemctl({"show", "-p", name, "--value", unit});
  }

  bool answers() const {
    return platform::cameraComponentAnswers(runtime + "/tessavue-camera/sink.socket", 200);
  }

  SystemdCameraComponentLauncher::Options options(const fs::path& component) const {
    return {component, busAddress, fs::path(config), [this](int timeoutMilliseconds) {
              return platform::cameraComponentAnswers(runtime + "/tessavue-camera/sink.socket",
                                                      timeoutMilliseconds);
            }};
  }

  std::optional<std::string> launch(SystemdCameraComponentLauncher& launcher,
                                    const fs::path& component) {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::optional<std::string> failure;
    launcher.launch(component, [&](std::optional<std::string> outcome) {
      const std::scoped_lock guard(lock);
      failure = std::move(outcome);
      done = true;
      changed.notify_all();
    });
    std::unique_lock guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return done; }));
    return failure;
  }

  bool eventually(const std::function<bool()>& condition, int seconds = 15) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  testing::TemporaryFolder folder;
  std::string runtime, home, config;
  std::string busAddress;
  std::vector<std::string> environment;
  std::optional<testing::ServiceProcess> manager;
};

TEST_F(CameraService, ComesBackAfterPipeWireRestartsAndIsRemovedOnRequest) {
  // A location the unit file must quote: spaces, a variable's sign and a specifier's.
  const fs::path odd = fs::path(folder.path()) / "Quenby Arc $HOME 100%";
  fs::create_directories(odd);
  const fs::path component = odd / "tessavue-camera";
  fs::create_symlink(TESSAVUE_CAMERA_PROGRAM, component);

  SystemdCameraComponentLauncher launcher(options(component));
  const auto failure = launch(launcher, component);
  ASSERT_FALSE(failure) << *failure << "\n"
                        << systemctl({"status", "tessavue-camera.service", "pipewire.service"});
  EXPECT_TRUE(answers());
  const fs::path units = fs::path(config) / "systemd" / "user";
  EXPECT_TRUE(fs::exists(units / "tessavue-camera.service"));
  EXPECT_TRUE(fs::is_symlink(units / "default.target.wants" / "tessavue-camera.service"));
  EXPECT_TRUE(fs::is_symlink(units / "pipewire.service.wants" / "tessavue-camera.service"));
  EXPECT_EQ(systemctl({"is-enabled", "tessavue-camera.service"}), "enabled");
  // The manager reads the quoted path back as the one word it is.
  EXPECT_NE(
      property("tessavue-camera.service", "ExecStart").find("path=" + component.string() + " ;"),
      std::string::npos)
      << property("tessavue-camera.service", "ExecStart");

  const std::string first = property("tessavue-camera.service", "MainPID");
  ASSERT_NE(first, "0");
  systemctl({"restart", "pipewire.service"});
  EXPECT_TRUE(eventually([&] {
    const std::string now = property("tessavue-camera.service", "MainPID");
    return now != "0" && now != first && answers();
  })) << "the camera did not come back with PipeWire";

  // PipeWire ending on its own (and its manager restarting it) brings the camera back as well.
  const std::string second = property("tessavue-camera.service", "MainPID");
  systemctl({"kill", "--signal=KILL", "pipewire.service"});
  EXPECT_TRUE(eventually([&] {
    const std::string now = property("tessavue-camera.service", "MainPID");
    return now != "0" && now != second && answers();
  })) << "the camera did not come back after PipeWire ended";

  EXPECT_FALSE(launcher.remove());
  EXPECT_EQ(property("tessavue-camera.service", "ActiveState"), "inactive");
  EXPECT_FALSE(fs::exists(units / "tessavue-camera.service"));
  EXPECT_FALSE(fs::exists(units / "default.target.wants" / "tessavue-camera.service"));
  EXPECT_FALSE(answers());
}

TEST_F(CameraService, AComponentThatCannotStartIsReportedAndNotKept) {
  const std::string socketFolder = runtime + "/tessavue-camera";
  ASSERT_EQ(::mkdir(socketFolder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socketFolder.c_str(), 0755), 0);
  SystemdCameraComponentLauncher launcher(options(TESSAVUE_CAMERA_PROGRAM));
  const auto failure = launch(launcher, TESSAVUE_CAMERA_PROGRAM);
  ASSERT_TRUE(failure);
  // Its own words where the user's journal holds them; its exit status where there is none.
  EXPECT_TRUE(failure->find("is not a folder private to this user") != std::string::npos ||
              *failure == "The camera component ended with status 1.")
      << *failure;
  EXPECT_FALSE(fs::exists(fs::path(config) / "systemd" / "user" / "tessavue-camera.service"));
  EXPECT_NE(systemctl({"is-enabled", "tessavue-camera.service"}), "enabled");
}

}  // namespace
}  // namespace tessavue
