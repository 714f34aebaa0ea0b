#include "common/serial_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
