// Starting the camera component: through a stand-in for the user's systemd manager on a private
// D-Bus bus, and as a child when no manager answers.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/systemd_camera_component_launcher.hpp"
#include "tests/support/qt_events.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

// The manager's StartTransientUnit as far as the launcher uses it; answers with a job, or with
// the error the test chose.
class FakeSystemdManager final : public QDBusVirtualObject {
 public:
  // Empty selects the successful reply. A test sets both strings before launching, as they are
  // read while the call is handled.
  QString errorName;
  QString errorMessage;
  std::atomic<int> calls{0};
  QString unitName;
  QString mode;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false leaves the message to QtDBus, which answers with an error, so calls counts
    // StartTransientUnit alone.
    if (message.member() != QLatin1String("StartTransientUnit")) return false;
    ++calls;
    const auto arguments = message.arguments();
    // The unit name and the mode are the first two arguments of StartTransientUnit; the size check
    // keeps a shorter message from being indexed past its end.
    if (arguments.size() >= 2) {
      unitName = arguments[0].toString();
      mode = arguments[1].toString();
    }
    if (!errorName.isEmpty()) {
      connection.send(message.createErrorReply(errorName, errorMessage));
    } else {
      // The reply has to carry an object path rather than a plain string, because that is the type
      // StartTransientUnit returns.
      connection.send(message.createReply(
          QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/1")))));
    }
    return true;
  }
};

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

TEST_F(CameraComponentLauncher, OnlyAnExecutableComponentCountsAsInstalled) {
  SystemdCameraComponentLauncher missing({std::filesystem::path(folder.path()) / "absent", {}});
  EXPECT_FALSE(missing.installedComponent());
  SystemdCameraComponentLauncher relative({std::filesystem::path("tessavue-camera"), {}});
  EXPECT_FALSE(relative.installedComponent());
  // Replaces the whole mode, so the script loses the execute bit that writeComponent gave it.
  std::filesystem::permissions(
      component, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  SystemdCameraComponentLauncher notExecutable({component, {}});
  EXPECT_FALSE(notExecutable.installedComponent());
  // Beside the test program there is no component.
  SystemdCameraComponentLauncher beside({std::nullopt, {}});
  EXPECT_FALSE(beside.installedComponent());
}

TEST_F(CameraComponentLauncher, AsksTheUserManagerForATransientUnit) {
  auto bus = testing::DBusDaemon::start();
  ASSERT_TRUE(bus);
  // A connection of its own name, apart from the one the launcher opens to the same private bus;
  // the name is needed again to close it.
  auto connection = QDBusConnection::connectToBus(QString::fromStdString(bus->address()),
                                                  QStringLiteral("fake-systemd"));
  ASSERT_TRUE(connection.isConnected());
  FakeSystemdManager manager;
  // Owning this name on the private bus is what leads the launcher's call to the fake.
  ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.systemd1")));
  ASSERT_TRUE(
      connection.registerVirtualObject(QStringLiteral("/org/freedesktop/systemd1"), &manager));
  {
    SystemdCameraComponentLauncher launcher({component, bus->address()});
    Outcome outcome;
    launch(launcher, outcome);
    // The optional is dereferenced only if the expectation fails, since gtest evaluates the
    // streamed message only then.
    EXPECT_FALSE(outcome.failure) << *outcome.failure;
    EXPECT_EQ(manager.calls, 1);
    EXPECT_EQ(manager.unitName.toStdString(), "tessavue-camera.service");
    EXPECT_EQ(manager.mode.toStdString(), "fail");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the manager starts it, not we";
  }
  {
    // Already running under the manager: nothing more to do.
    manager.errorName = QStringLiteral("org.freedesktop.systemd1.UnitExists");
    manager.errorMessage = QStringLiteral("Unit tessavue-camera.service was already loaded.");
    SystemdCameraComponentLauncher launcher({component, bus->address()});
    Outcome outcome;
    launch(launcher, outcome);
    EXPECT_FALSE(outcome.failure);
  }
  {
    // Unlike UnitExists, this error counts as a failure, and the report carries the message text
    // rather than the error name.
    manager.errorName = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    manager.errorMessage = QStringLiteral("Access denied");
    SystemdCameraComponentLauncher launcher({component, bus->address()});
    Outcome outcome;
    launch(launcher, outcome);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(*outcome.failure, "Access denied");
  }
  // Unregistered while manager is still alive. Named connections are kept by Qt for the whole
  // process, so this one has to be closed explicitly.
  connection.unregisterObject(QStringLiteral("/org/freedesktop/systemd1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-systemd"));
}

TEST_F(CameraComponentLauncher, RunsTheComponentAsAChildWithoutAManager) {
  auto bus = testing::DBusDaemon::start();  // a bus on which no manager answers
  ASSERT_TRUE(bus);
  SystemdCameraComponentLauncher launcher({component, bus->address()});
  Outcome outcome;
  launch(launcher, outcome);
  EXPECT_FALSE(outcome.failure) << *outcome.failure;
  // The report can arrive before the shell has written the marker, hence the polling.
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
}

TEST_F(CameraComponentLauncher, ReportsAComponentThatCannotRun) {
  std::ofstream(component) << "not a program\n";  // executable bit set, but no interpreter line
  std::filesystem::permissions(component, std::filesystem::perms::owner_all);
  // No socket exists at this address, so no manager can be reached and the component is run
  // directly.
  SystemdCameraComponentLauncher launcher(
      {component, "unix:path=" + folder.path() + "/no-bus-here"});
  Outcome outcome;
  launch(launcher, outcome);
  ASSERT_TRUE(outcome.failure);
  // The system's text for ENOEXEC: the file may be executed but has neither an interpreter line
  // nor a known binary format.
  EXPECT_EQ(*outcome.failure, "Exec format error");
}

}  // namespace
}  // namespace tessavue
