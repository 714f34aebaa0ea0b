#include "app/program/single_instance.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <thread>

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

}  // namespace
}  // namespace tessavue
