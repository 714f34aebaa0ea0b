#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace tessavue {

// Somewhere to run work later, one item at a time in the order posted.
class TaskQueue {
 public:
  virtual ~TaskQueue() = default;
  virtual void post(std::function<void()> work) = 0;
};

// A serial queue: one io_context run by one thread named after the queue's label. Sockets and
// timers of the owner live on `context()`, so everything the owner does happens on that thread.
class SerialQueue final : public TaskQueue {
 public:
  explicit SerialQueue(std::string label);
  // Stops the context and joins the thread. From one of the queue's own tasks (its owner's last
  // reference dropped there) the thread cannot be joined: it finishes that task and ends by itself.
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> work) override;
  // Runs `work` on the queue and waits for it; calling it from the queue itself runs it at once.
  void sync(const std::function<void()>& work);
  bool isCurrent() const;

  asio::io_context& context() { return *ioContext; }
  const std::string& label() const { return name; }

 private:
  std::string name;
  // Shared with the thread, which may outlive this queue (see the destructor) and still be inside
  // the context's run loop.
  std::shared_ptr<asio::io_context> ioContext = std::make_shared<asio::io_context>();
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
};

// A queue that runs nothing until the test drains it; stands in for the main queue in tests.
class ManualQueue final : public TaskQueue {
 public:
  void post(std::function<void()> work) override;
  // Runs everything posted so far and whatever that posts in turn; returns how many ran.
  std::size_t drain();
  std::size_t pending() const { return items.size(); }

 private:
  std::vector<std::function<void()>> items;
};

}  // namespace tessavue
