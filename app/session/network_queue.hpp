#pragma once

// The session host's serial queue with timers: one io_context on its own thread, labelled
// "app.tessavue.network". Sockets of the TCP transport live on the same context, so listener,
// connections, timers and every piece of the host's state share one thread.

#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "common/main_queue.hpp"
#include "common/serial_queue.hpp"

namespace tessavue {

inline constexpr const char* networkQueueLabel = "app.tessavue.network";

class NetworkQueue final : public MainQueue {
 public:
  explicit NetworkQueue(std::string label = networkQueueLabel);
  ~NetworkQueue() override;
  NetworkQueue(const NetworkQueue&) = delete;
  NetworkQueue& operator=(const NetworkQueue&) = delete;

  void post(std::function<void()> work) override;
  // Timers run on the queue's thread. Cancelling or dropping a handle stops its work from running
  // again, from any thread.
  std::unique_ptr<TimerHandle> after(double delaySeconds, std::function<void()> work) override;
  std::unique_ptr<TimerHandle> every(double intervalSeconds, std::function<void()> work) override;

  // Runs `work` on the queue and waits for it.
  void sync(const std::function<void()>& work) { serial->sync(work); }
  bool isCurrent() const { return serial->isCurrent(); }
  asio::io_context& context() { return serial->context(); }
  const std::string& label() const { return serial->label(); }

 private:
  std::unique_ptr<SerialQueue> serial;
};

}  // namespace tessavue
