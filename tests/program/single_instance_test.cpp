#include "app/program/single_instance.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <memory>
#include <thread>
#include <vector>

#include "common/main_queue.hpp"

#include "tests/support/qt_events.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

TEST(SingleInstance, ASecondLaunchReachesTheFirstAndAsksForItsWindow) {
  testing::ensureCoreApplication();
  testing::TemporaryFolder runtime;
  const QString folder = QString::fromStdString(runtime.path());
  SingleInstance first(folder);
  EXPECT_FALSE(first.notifyRunning(200)) << "nothing runs yet";
  int shows = 0;
  ASSERT_TRUE(first.listen([&] { ++shows; }));
  EXPECT_TRUE(QFile::exists(first.path()));

  // The second launch blocks while it writes; the first answers on its own event loop.
  bool answered = false;
  std::thread second([&] { answered = SingleInstance(folder).notifyRunning(2000); });
  testing::pumpEventsUntil([&] { return shows > 0; }, 5000);
  second.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(shows, 1);
}

TEST(SingleInstance, TakesOverASocketLeftBehind) {
  testing::ensureCoreApplication();
  testing::TemporaryFolder runtime;
  const QString folder = QString::fromStdString(runtime.path());
  {
    QFile stale(QString::fromStdString(runtime.path() + "/tessavue.socket"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  SingleInstance instance(folder);
  EXPECT_TRUE(instance.listen([] {}));
}

// A second launch from another thread, while this one's event loop answers; whether the first
// instance showed its window for it.
bool launchIsAnswered(const QString& folder, const int& shows) {
  const int before = shows;
  bool answered = false;
  std::thread second([&] { answered = SingleInstance(folder).notifyRunning(2000); });
  const bool shown = testing::pumpEventsUntil([&] { return shows > before; }, 5000);
  second.join();
  return answered && shown;
}

// Client-side: how many of `clients` the server still holds open.
int stillConnected(const std::vector<std::unique_ptr<QLocalSocket>>& clients) {
  int connected = 0;
  for (const auto& client : clients) {
    if (client->state() == QLocalSocket::ConnectedState) ++connected;
  }
  return connected;
}

// A running instance whose timers the test moves on by hand, listening in a folder of its own.
class SingleInstanceWithTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(first.listen([this] { ++shows; }));
  }

  // Qt's application object comes before the instance, whose server needs it.
  const bool application = (testing::ensureCoreApplication(), true);
  testing::TemporaryFolder runtime;
  const QString folder = QString::fromStdString(runtime.path());
  FakeClock clock;
  ManualMainQueue timers{clock};
  SingleInstance first{folder, &timers};
  int shows = 0;
};

TEST_F(SingleInstanceWithTimers, ClientsThatSayNothingAreClosedAndNeverCrowdOutALaunch) {
  // A misbehaving local program connects again and again and never writes.
  std::vector<std::unique_ptr<QLocalSocket>> idle;
  for (int batch = 0; batch < 10; ++batch) {
    for (int i = 0; i < 20; ++i) {
      idle.push_back(std::make_unique<QLocalSocket>());
      idle.back()->connectToServer(first.path());
    }
    testing::pumpEventsUntil([&] { return first.heldClients() >= maximumSingleInstanceClients; },
                             2000);
    testing::pumpEventsUntil([] { return false; }, 50);
    EXPECT_LE(first.heldClients(), maximumSingleInstanceClients);
  }
  testing::pumpEventsUntil(
      [&] { return stillConnected(idle) <= static_cast<int>(maximumSingleInstanceClients); }, 5000);
  EXPECT_LE(stillConnected(idle), static_cast<int>(maximumSingleInstanceClients))
      << "the server holds every idle client";

  EXPECT_TRUE(launchIsAnswered(folder, shows)) << "a launch among the idle clients";
  EXPECT_EQ(shows, 1);

  // A second of silence ends the rest.
  timers.advance(singleInstanceClientSeconds);
  testing::pumpEventsUntil([&] { return stillConnected(idle) == 0; }, 5000);
  EXPECT_EQ(stillConnected(idle), 0) << "idle clients are kept open for ever";
  EXPECT_EQ(first.heldClients(), 0u);
  EXPECT_TRUE(launchIsAnswered(folder, shows));
}

TEST_F(SingleInstanceWithTimers, ListensAgainAfterAnAcceptFails) {
  // No descriptor left for the server's accept: a client connects, then every free descriptor is
  // taken (under a lowered limit, so the test needs only a few).
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (const auto& entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files)) {
    highest = std::max(highest, entry.toInt());
  }
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(highest + 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  QLocalSocket client;
  client.connectToServer(first.path());
  std::vector<int> taken;
  while (true) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    taken.push_back(fd);
  }
  testing::pumpEventsUntil([&] { return !first.isListening(); }, 2000);
  EXPECT_FALSE(first.isListening()) << "the accept did not fail; the test proves nothing";
  for (const int fd : taken) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  timers.advance(singleInstanceCheckSeconds);
  EXPECT_TRUE(first.isListening());
  EXPECT_TRUE(QFile::exists(first.path()));
  EXPECT_TRUE(launchIsAnswered(folder, shows)) << "a later launch would start a second host";
}

}  // namespace
}  // namespace tessavue
