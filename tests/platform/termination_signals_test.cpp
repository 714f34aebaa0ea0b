#include "platform/termination_signals.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <vector>

namespace tessavue {
namespace {

void ensureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "termination_signals_test";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);  // lives until the process ends
}

TEST(TerminationSignals, TermAndIntArriveOnTheMainLoop) {
  ensureApplication();
  std::vector<int> received;
  auto watch = watchTerminationSignals([&](int number) { received.push_back(number); });
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(watchTerminationSignals([](int) {}), nullptr) << "one watcher at a time";

  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(received.empty()) << "nothing runs inside the signal handler";
  for (int round = 0; round < 50 && received.size() < 2; ++round) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));

  watch.reset();
  struct sigaction current {};
  sigaction(SIGTERM, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL) << "dropping the watcher restores the default";
  EXPECT_NE(watchTerminationSignals([](int) {}), nullptr);
}

}  // namespace
}  // namespace tessavue
