/*
 * Drives a manual main queue with a fake clock, so timers fire only when a test advances time.
 * Callbacks log into local variables, which the tests then compare with the expected order.
 */
#include "common/main_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessavue {
namespace {

TEST(ManualMainQueue, FiresTimersAtTheirOwnTimesInOrder) {
  FakeClock clock(100);
  ManualMainQueue queue(clock);
  std::vector<std::pair<std::string, double>> fired;
  auto once = queue.after(2.0, [&] { fired.emplace_back("once", clock.uptime()); });
  auto repeating = queue.every(0.75, [&] { fired.emplace_back("every", clock.uptime()); });
  queue.advance(2.5);
  // The clock stands at each timer's due time while it runs, not at the end of the advance. The
  // next repeat would be due at 103.0, past the target of 102.5.
  const std::vector<std::pair<std::string, double>> expected = {
      {"every", 100.75}, {"every", 101.5}, {"once", 102.0}, {"every", 102.25}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(clock.uptime(), 102.5);
  EXPECT_EQ(queue.activeTimers(), 1u);
}

TEST(ManualMainQueue, DroppedOrCancelledTimersNeverFire) {
  FakeClock clock;
  ManualMainQueue queue(clock);
  int count = 0;
  auto cancelled = queue.after(1, [&] { ++count; });
  cancelled->cancel();
  { auto dropped = queue.every(1, [&] { ++count; }); }
  // Declared before it is assigned so that the callback can capture it and cancel its own timer.
  auto selfCancelling = std::unique_ptr<TimerHandle>();
  selfCancelling = queue.every(1, [&] {
    ++count;
    selfCancelling->cancel();
  });
  queue.advance(5);
  // The single count comes from the self-cancelling timer's first run at 1 second.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(queue.activeTimers(), 0u);
}

TEST(ManualMainQueue, RunsPostedWorkBeforeLaterTimers) {
  FakeClock clock;
  ManualMainQueue queue(clock);
  std::vector<int> order;
  auto timer = queue.after(1, [&] {
    order.push_back(2);
    queue.post([&] { order.push_back(3); });
  });
  queue.post([&] { order.push_back(1); });
  queue.advance(1);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace tessavue
