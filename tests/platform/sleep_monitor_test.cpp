#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "app/host/hosting_lifecycle.hpp"
#include "common/log.hpp"
#include "platform/linux/logind_sleep_monitor.hpp"
#include "tests/support/qt_events.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");

// logind's manager as far as the monitor uses it: hands out sleep inhibitors as the write end of
// a pipe, so the test sees the lock go when the read end reaches end of file.
class FakeLogind final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  ~FakeLogind() override {
    for (const int end : readEnds) ::close(end);
  }

  struct Request {
    QString what, who, why, mode;
  };
  std::vector<Request> requests;
  std::vector<int> readEnds;

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                  const QString& mode) {
    requests.push_back({what, who, why, mode});
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    readEnds.push_back(ends[0]);
    QDBusUnixFileDescriptor handed(ends[1]);  // keeps a copy of its own
    ::close(ends[1]);
    return handed;
  }
};

// Counts PrepareForSleep signals from any sender.
class Witness final : public QObject {
  Q_OBJECT

 public:
  int count = 0;

 public slots:
  void prepareForSleep(bool) { ++count; }
};

bool lockReleased(int readEnd) {
  pollfd watched{readEnd, POLLIN, 0};
  if (::poll(&watched, 1, 0) <= 0) return false;
  char byte;
  return ::read(readEnd, &byte, 1) == 0;
}

int runProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A private bus on which the test plays logind.
class SleepMonitorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ensureCoreApplication(); }

  void SetUp() override {
    bus = testing::DBusDaemon::start();
    ASSERT_TRUE(bus) << "dbus-daemon did not start";
    logind = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "fake-logind"));
    ASSERT_TRUE(logind->isConnected());
    ASSERT_TRUE(logind->registerObject(logindPath, &fakeLogind, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(logind->registerService(QStringLiteral("org.freedesktop.login1")));
  }

  void TearDown() override {
    logind.reset();
    QDBusConnection::disconnectFromBus("fake-logind");
    if (bus) bus->process().stop();
  }

  void announce(bool sleeping) {
    auto signal = QDBusMessage::createSignal(logindPath, logindManager, "PrepareForSleep");
    signal << sleeping;
    ASSERT_TRUE(logind->send(signal));
  }

  std::optional<testing::DBusDaemon> bus;
  FakeLogind fakeLogind;
  std::unique_ptr<QDBusConnection> logind;
};

TEST_F(SleepMonitorTest, LogindSignalsStopAndResumeHosting) {
  auto monitor = std::make_shared<LogindSleepMonitor>(bus->address());
  ASSERT_TRUE(monitor->isWatching());
  FakeClock clock;
  ManualMainQueue queue(clock);
  std::vector<std::string> actions;
  std::shared_ptr<HostingLifecycle> lifecycle;
  lifecycle = HostingLifecycle::create(
      queue, [&] { actions.push_back("start"); },
      [&] { actions.push_back(lifecycle->wantsHosting() ? "stop+" : "stop-"); },
      defaultRetryDelayNanoseconds, monitor);
  lifecycle->handleLaunch();

  announce(true);
  ASSERT_TRUE(testing::pumpEventsUntil([&] { return actions.size() == 2; }));
  EXPECT_TRUE(lifecycle->isSleeping());
  announce(false);
  ASSERT_TRUE(testing::pumpEventsUntil([&] { return actions.size() == 3; }));
  EXPECT_EQ(actions, (std::vector<std::string>{"start", "stop+", "start"}));
  EXPECT_FALSE(lifecycle->isSleeping());
}

// The machine waits for the will-sleep observers and no longer: the inhibitor is held while
// awake and while they run, released right after them, and taken again after wake.
TEST_F(SleepMonitorTest, HoldsSleepBackOnlyUntilTheObserversRan) {
  LogindSleepMonitor monitor(bus->address());
  ASSERT_TRUE(testing::pumpEventsUntil([&] { return monitor.holdsSleepDelay(); }));
  ASSERT_EQ(fakeLogind.requests.size(), 1u);
  EXPECT_EQ(fakeLogind.requests[0].what, "sleep");
  EXPECT_EQ(fakeLogind.requests[0].mode, "delay");
  const int firstLock = fakeLogind.readEnds[0];
  EXPECT_FALSE(lockReleased(firstLock));

  bool heldDuringObserver = false;
  monitor.addObserver(SleepEvent::willSleep, [&] {
    heldDuringObserver = monitor.holdsSleepDelay() && !lockReleased(firstLock);
  });
  announce(true);
  ASSERT_TRUE(testing::pumpEventsUntil([&] { return lockReleased(firstLock); }));
  EXPECT_TRUE(heldDuringObserver);
  EXPECT_FALSE(monitor.holdsSleepDelay());

  announce(false);
  ASSERT_TRUE(testing::pumpEventsUntil([&] { return monitor.holdsSleepDelay(); }));
  ASSERT_EQ(fakeLogind.requests.size(), 2u);
  EXPECT_FALSE(lockReleased(fakeLogind.readEnds[1]));
}

// Anyone on a bus may send a signal with logind's path and interface; only logind's own count.
TEST_F(SleepMonitorTest, SignalsFromOtherSendersAreIgnored) {
  LogindSleepMonitor monitor(bus->address());
  std::vector<SleepEvent> events;
  monitor.addObserver(SleepEvent::willSleep, [&] { events.push_back(SleepEvent::willSleep); });
  monitor.addObserver(SleepEvent::didWake, [&] { events.push_back(SleepEvent::didWake); });

  // A listener of our own that accepts any sender shows when the bus has passed the forgery on,
  // so the forgery is queued for the monitor before logind's own signal is sent.
  Witness witness;
  ASSERT_TRUE(logind->connect(QString(), logindPath, logindManager, "PrepareForSleep", &witness,
                              SLOT(prepareForSleep(bool))));

  ASSERT_EQ(runProgram({"dbus-send", "--bus=" + bus->address(), "--type=signal",
                        "/org/freedesktop/login1", "org.freedesktop.login1.Manager.PrepareForSleep",
                        "boolean:true"}),
            0);
  ASSERT_TRUE(testing::pumpEventsUntil([&] { return witness.count == 1; }));
  announce(false);
  ASSERT_TRUE(testing::pumpEventsUntil([&] { return !events.empty(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(events, std::vector<SleepEvent>{SleepEvent::didWake});
}

TEST_F(SleepMonitorTest, WithoutABusNothingIsAnnouncedAndItSaysSoOnce) {
  std::vector<std::string> lines;
  setLogSink([&](const LogRecord& record) { lines.push_back(record.text); });
  {
    LogindSleepMonitor monitor(std::string("unix:path=/nonexistent/tessavue-test-bus"));
    EXPECT_FALSE(monitor.isWatching());
    EXPECT_FALSE(monitor.holdsSleepDelay());
    QCoreApplication::processEvents();
  }
  setLogSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("not watched"), std::string::npos);
}

}  // namespace
}  // namespace tessavue

#include "sleep_monitor_test.moc"
