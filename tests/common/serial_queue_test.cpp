#include "common/serial_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace tessavue {
namespace {

TEST(SerialQueue, RunsWorkInOrderOnItsOwnThread) {
  SerialQueue queue("app.tessavue.test");
  std::vector<int> order;
  std::thread::id worker;
  for (int i = 0; i < 100; ++i) {
    queue.post([&, i] {
      order.push_back(i);
      worker = std::this_thread::get_id();
    });
  }
  bool current = false;
  queue.sync([&] { current = queue.isCurrent(); });
  EXPECT_TRUE(current);
  EXPECT_FALSE(queue.isCurrent());
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueue, SyncPassesExceptionsBack) {
  SerialQueue queue("app.tessavue.test");
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  int value = 0;
  queue.sync([&] { value = 1; });
  EXPECT_EQ(value, 1);
}

// An owner whose last reference goes in one of its queue's tasks destroys the queue on the queue's
// own thread: that task finishes, the loop ends and the context goes with the thread (a context
// destroyed under the running loop is what the sanitizers would report).
TEST(SerialQueue, DroppedFromItsOwnTaskLetsThatTaskFinish) {
  auto owner = std::make_shared<std::unique_ptr<SerialQueue>>(
      std::make_unique<SerialQueue>("app.tessavue.test"));
  std::promise<void> ran;
  auto ranFuture = ran.get_future();
  std::promise<void> posted;
  SerialQueue& queue = **owner;
  queue.post([owner, &ran, both = posted.get_future().share()] {
    both.wait();
    owner->reset();
    ran.set_value();
  });
  // Posted behind it and never run: dropped with the context once the thread ends.
  auto dropped = std::make_shared<std::promise<void>>();
  auto contextGone = dropped->get_future();
  std::shared_ptr<void> token(nullptr, [dropped](void*) { dropped->set_value(); });
  queue.post([token = std::move(token)] { ADD_FAILURE() << "ran after its queue was dropped"; });
  posted.set_value();
  owner.reset();
  ASSERT_EQ(ranFuture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(contextGone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ManualQueue, DrainsWhatWorkPostsInTurn) {
  ManualQueue queue;
  std::vector<int> order;
  queue.post([&] {
    order.push_back(1);
    queue.post([&] { order.push_back(3); });
  });
  queue.post([&] { order.push_back(2); });
  EXPECT_EQ(queue.pending(), 2u);
  EXPECT_EQ(queue.drain(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace tessavue
