/*
 * Checks which start and stop actions a hosting lifecycle runs, and in what order, as launches,
 * user switches, sleep announcements and listener failures reach it. Harness turns a script of
 * words into calls on the lifecycle, its sleep monitor and its queue, and the Transition table
 * pairs scripts with the expected actions and end state. Time passes just when a script or test
 * advances the queue, so the delays cost no real waiting. The tests after the table cover stale
 * timers, a custom delay, teardown and running without a sleep monitor.
 */
#include "app/host/hosting_lifecycle.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace tessavue {
namespace {

// A main queue whose timers cannot be cancelled: the wake-up of a retry that was cancelled a
// moment too late still arrives, as it can when a cancellation races with the timer.
class RacyMainQueue final : public MainQueue {
 public:
  explicit RacyMainQueue(ManualMainQueue& inner) : inner(inner) {}
  void post(std::function<void()> work) override { inner.post(std::move(work)); }
  // The working handle goes into kept and the caller gets one whose cancel does nothing. Neither
  // cancelling nor dropping the returned handle therefore disarms the timer in inner.
  std::unique_ptr<TimerHandle> after(double delaySeconds, std::function<void()> work) override {
    kept.push_back(inner.after(delaySeconds, std::move(work)));
    return std::make_unique<Ignored>();
  }
  std::unique_ptr<TimerHandle> every(double intervalSeconds, std::function<void()> work) override {
    kept.push_back(inner.every(intervalSeconds, std::move(work)));
    return std::make_unique<Ignored>();
  }

 private:
  struct Ignored final : TimerHandle {
    void cancel() override {}
  };
  // Borrowed, so the wrapped queue must outlive this one; Harness declares queue before racy,
  // which gives that order.
  ManualMainQueue& inner;
  // Holds the working handles until this queue is destroyed, so a timer the lifecycle has given up
  // can still fire.
  std::vector<std::unique_ptr<TimerHandle>> kept;
};

// Drives a lifecycle through a script of words and records the actions it runs. "stop+" is the
// stop action while hosting is still wanted (sleep), "stop-" while it is not.
class Harness {
 public:
  // The actions capture this, so a Harness must stay where it was built. The stop action also
  // reads lifecycle, which is set when create returns, so create itself must not run it.
  explicit Harness(bool racyTimers = false) : racy(queue) {
    // The cast gives both branches the common type MainQueue&; RacyMainQueue and ManualMainQueue
    // are otherwise unrelated and the conditional would not compile.
    lifecycle = HostingLifecycle::create(
        racyTimers ? static_cast<MainQueue&>(racy) : queue, [this] { actions.push_back("start"); },
        [this] { actions.push_back(lifecycle->wantsHosting() ? "stop+" : "stop-"); },
        defaultRetryDelayNanoseconds, sleepMonitor);
  }

  // Words: launch start stop sleep wake fail (listener failed) ready (listener ready) wait:S.
  void run(const std::string& script) {
    std::istringstream words(script);
    for (std::string word; words >> word;) {
      if (word == "launch") {
        lifecycle->handleLaunch();
      } else if (word == "start") {
        lifecycle->start();
      } else if (word == "stop") {
        lifecycle->stop();
      } else if (word == "sleep") {
        sleepMonitor->post(SleepEvent::willSleep);
      } else if (word == "wake") {
        sleepMonitor->post(SleepEvent::didWake);
      } else if (word == "fail") {
        lifecycle->scheduleRetry();
      } else if (word == "ready") {
        lifecycle->cancelRetry();
      } else if (word.starts_with("wait:")) {
        // Skips the five characters of "wait:", so "wait:1.999" advances the queue by 1.999
        // seconds.
        queue.advance(std::stod(word.substr(5)));
      } else {
        // Records a failure and goes on with the next word, so a mistyped step fails the test
        // instead of passing as a step without effect.
        ADD_FAILURE() << "unknown step " << word;
      }
    }
  }

  // Declaration order matters: queue needs clock and racy needs queue at construction. In reverse,
  // Harness lets go of lifecycle before the monitor and the queues it works with.
  FakeClock clock;
  ManualMainQueue queue{clock};
  RacyMainQueue racy;
  std::shared_ptr<ManualSleepMonitor> sleepMonitor = std::make_shared<ManualSleepMonitor>();
  std::shared_ptr<HostingLifecycle> lifecycle;
  std::vector<std::string> actions;
};

// One script with the exact actions it must cause, in order, and the state the lifecycle reports
// after the last word.
struct Transition {
  const char* name;
  const char* script;
  std::vector<std::string> actions;
  bool wantsHosting;
  bool isSleeping;
  bool retryPending;
};

// GoogleTest finds this by argument-dependent lookup and shows the script for a parameter instead
// of the bytes of the struct.
void PrintTo(const Transition& transition, std::ostream* out) { *out << transition.script; }

const Transition transitions[] = {
    {"LaunchStartsOnce", "launch launch", {"start"}, true, false, false},
    {"StopBeforeLaunchKeepsHostingOff", "stop launch", {"stop-"}, false, false, false},
    {"LaunchAfterUserStartDoesNothing", "start launch", {"start"}, true, false, false},
    {"StartTwiceStartsOnce", "start start", {"start"}, true, false, false},
    {"StopWhileOffStopsAgain", "stop stop", {"stop-", "stop-"}, false, false, false},
    {"StopThenStartAgain", "launch stop start", {"start", "stop-", "start"}, true, false, false},
    {"SleepKeepsWishAndWakeResumes",
     "launch sleep wake",
     {"start", "stop+", "start"},
     true,
     false,
     false},
    {"SleepWhileOffStopsAndWakeStaysOff", "sleep wake", {"stop-"}, false, false, false},
    {"SecondSleepDoesNothing",
     "launch sleep sleep wake",
     {"start", "stop+", "start"},
     true,
     false,
     false},
    {"WakeWithoutSleepDoesNothing", "launch wake", {"start"}, true, false, false},
    {"StopWhileAsleepWakesToOff",
     "launch sleep stop wake",
     {"start", "stop+", "stop-"},
     false,
     false,
     false},
    {"StartWhileAsleepWaitsForWake", "sleep start", {"stop-"}, true, true, false},
    {"StartWhileAsleepStartsOnWake", "sleep start wake", {"stop-", "start"}, true, false, false},
    {"LaunchWhileAsleepStartsOnWake", "sleep launch wake", {"stop-", "start"}, true, false, false},
    {"FailureWaitsBeforeRetrying", "launch fail wait:1.999", {"start"}, true, false, true},
    {"FailureRetriesAfterTwoSeconds", "launch fail wait:2", {"start", "start"}, true, false, false},
    {"ReadyWithinTheDelayCancelsTheRetry",
     "launch fail wait:1.5 ready wait:5",
     {"start"},
     true,
     false,
     false},
    {"FailureWhileRetryPendingAddsNone",
     "launch fail wait:1 fail wait:10",
     {"start", "start"},
     true,
     false,
     false},
    {"EachFailureAfterARetryRetriesAgain",
     "launch fail wait:2 fail wait:2 fail wait:2",
     {"start", "start", "start", "start"},
     true,
     false,
     false},
    {"FailureWhileOffSchedulesNothing", "fail wait:5", {}, false, false, false},
    {"FailureWhileAsleepSchedulesNothing",
     "launch sleep fail wait:5",
     {"start", "stop+"},
     true,
     true,
     false},
    {"StopCancelsTheRetry", "launch fail stop wait:5", {"start", "stop-"}, false, false, false},
    {"SleepCancelsTheRetry",
     "launch fail sleep wake wait:5",
     {"start", "stop+", "start"},
     true,
     false,
     false},
    {"StartWhileWantedKeepsTheRetry",
     "launch fail start wait:2",
     {"start", "start"},
     true,
     false,
     false},
    {"RestartAfterStopCancelsTheOldRetry",
     "launch fail stop start wait:5",
     {"start", "stop-", "start"},
     true,
     false,
     false},
};

class HostingLifecycleTransitions : public ::testing::TestWithParam<Transition> {};

TEST_P(HostingLifecycleTransitions, RunsTheActionsOfItsScript) {
  const auto& transition = GetParam();
  Harness harness;
  harness.run(transition.script);
  // Compares the whole list, so a surplus or misplaced action fails as much as a missing one.
  EXPECT_EQ(harness.actions, transition.actions);
  EXPECT_EQ(harness.lifecycle->wantsHosting(), transition.wantsHosting);
  EXPECT_EQ(harness.lifecycle->isSleeping(), transition.isSleeping);
  EXPECT_EQ(harness.lifecycle->retryPending(), transition.retryPending);
}

// The row's name becomes part of the test name, so it must be unique in the table and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Table, HostingLifecycleTransitions, ::testing::ValuesIn(transitions),
                         [](const auto& info) { return std::string(info.param.name); });

// Even when the timer of a cancelled retry still wakes up, its generation has moved on and it
// does nothing; a retry scheduled after the cancellation still acts, exactly once.
TEST(HostingLifecycle, StaleRetriesThatStillWakeUpAreDropped) {
  struct Case {
    const char* script;
    std::vector<std::string> actions;
  };
  // In the last case no time passes between the two failures, so both wake-ups fall due at 2
  // seconds. The waits of 1.5 and 5 pass that point once: the cancelled retry is dropped and the
  // newer one adds the second "start". In the second case hosting is wanted again when the old
  // timer fires, so checking the wish alone would not stop it.
  const Case cases[] = {
      {"launch fail ready wait:5", {"start"}},
      {"launch fail wait:1 stop start wait:5", {"start", "stop-", "start"}},
      {"launch fail sleep wake wait:5", {"start", "stop+", "start"}},
      {"launch fail ready fail wait:1.5 wait:5", {"start", "start"}},
  };
  for (const auto& testCase : cases) {
    // A new harness for each case keeps timers held by one racy queue from firing in the next
    // case.
    Harness harness(/*racyTimers=*/true);
    harness.run(testCase.script);
    EXPECT_EQ(harness.actions, testCase.actions) << testCase.script;
  }
}

TEST(HostingLifecycle, RetryWaitsTheGivenDelay) {
  FakeClock clock;
  ManualMainQueue queue(clock);
  int starts = 0;
  auto lifecycle = HostingLifecycle::create(
      queue, [&] { ++starts; }, [] {}, 500'000'000);
  lifecycle->start();
  lifecycle->scheduleRetry();
  // The delay of 500'000'000 nanoseconds is 0.5 seconds: at 0.49 just the first start has run, and
  // 0.01 more brings the retry.
  queue.advance(0.49);
  EXPECT_EQ(starts, 1);
  queue.advance(0.01);
  EXPECT_EQ(starts, 2);
}

TEST(HostingLifecycle, TeardownRemovesObserversAndDropsThePendingRetry) {
  FakeClock clock;
  ManualMainQueue queue(clock);
  auto monitor = std::make_shared<ManualSleepMonitor>();
  // Both actions share this counter, so a stop run by the teardown would show up as well.
  int actions = 0;
  auto lifecycle = HostingLifecycle::create(
      queue, [&] { ++actions; }, [&] { ++actions; }, defaultRetryDelayNanoseconds, monitor);
  EXPECT_EQ(monitor->observerCount(), 2u);
  lifecycle->start();
  lifecycle->scheduleRetry();
  // Must end the lifecycle at once: if an observer or the pending timer kept it alive, the counts
  // below would not drop to zero.
  lifecycle.reset();
  EXPECT_EQ(monitor->observerCount(), 0u);
  EXPECT_EQ(queue.activeTimers(), 0u);
  monitor->post(SleepEvent::willSleep);
  queue.advance(5);
  // The one action is the initial start; the sleep announcement and the 5 seconds, well past the
  // retry delay, add none.
  EXPECT_EQ(actions, 1);
}

// A sleep announcement whose stop action drops the lifecycle (the owner going away) must not
// reach the dropped lifecycle's wake observer later.
TEST(HostingLifecycle, OwnerDroppedInsideAnActionIsNotReachedAgain) {
  FakeClock clock;
  ManualMainQueue queue(clock);
  auto monitor = std::make_shared<ManualSleepMonitor>();
  // Declared before create so that the stop action can capture it by reference and reset it.
  std::shared_ptr<HostingLifecycle> lifecycle;
  int starts = 0;
  lifecycle = HostingLifecycle::create(
      queue, [&] { ++starts; }, [&] { lifecycle.reset(); }, defaultRetryDelayNanoseconds, monitor);
  lifecycle->start();
  // The stop action clears the pointer while the monitor is still delivering this event, so the
  // lifecycle's handler cannot count on the owner to keep it alive until it returns.
  monitor->post(SleepEvent::willSleep);
  EXPECT_EQ(lifecycle, nullptr);
  monitor->post(SleepEvent::didWake);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(monitor->observerCount(), 0u);
}

TEST(HostingLifecycle, WithoutSleepMonitorHostingNeverSleeps) {
  FakeClock clock;
  ManualMainQueue queue(clock);
  std::vector<std::string> actions;
  // Leaves out the delay and the monitor, so the defaults of create apply.
  auto lifecycle = HostingLifecycle::create(
      queue, [&] { actions.push_back("start"); }, [&] { actions.push_back("stop"); });
  lifecycle->handleLaunch();
  EXPECT_TRUE(lifecycle->isLive());
  EXPECT_EQ(actions, std::vector<std::string>{"start"});
}

}  // namespace
}  // namespace tessavue
