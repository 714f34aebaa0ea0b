/*
 * Raises SIGTERM and SIGINT in the test process and checks that the watcher's callback gets them
 * in order once events are pumped, that only one watcher can exist at a time, and that dropping it
 * frees the place.
 */
#include "platform/termination_signals.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <vector>

#include "tests/support/qt_events.hpp"

namespace tessavue {
namespace {

TEST(TerminationSignals, TermAndIntArriveOnTheMainLoop) {
  testing::ensureCoreApplication();
  std::vector<int> received;
  auto watch = watchTerminationSignals([&](int number) { received.push_back(number); });
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(watchTerminationSignals([](int) {}), nullptr) << "one watcher at a time";

  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(::raise(SIGINT), 0);
  // raise() returns only after the handler has run, so an empty list proves the callback was
  // deferred.
  EXPECT_TRUE(received.empty()) << "nothing runs inside the signal handler";
  testing::pumpEventsUntil([&] { return received.size() >= 2; }, 2000);
  EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));

  watch.reset();
  struct sigaction current {};
  sigaction(SIGTERM, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL) << "dropping the watcher restores the default";
  EXPECT_NE(watchTerminationSignals([](int) {}), nullptr);
}

}  // namespace
}  // namespace tessavue
