#include "camera-extension/asio_timer.hpp"

#include <chrono>

#include <asio/steady_timer.hpp>

namespace tessavue::camera {
namespace {

class AsioRepeatingTimer final : public RepeatingTimer {
 public:
  AsioRepeatingTimer(asio::io_context& context, std::chrono::nanoseconds interval,
                     std::function<void()> handler)
      : timer(context),
        interval(interval),
        handler(std::move(handler)),
        alive(std::make_shared<bool>(true)) {
    deadline = std::chrono::steady_clock::now();
    schedule();
  }
  ~AsioRepeatingTimer() override {
    *alive = false;
    timer.cancel();
  }

 private:
  // Deadlines advance by whole intervals from the start, so ticks do not drift.
  void schedule() {
    timer.expires_at(deadline);
    std::weak_ptr<bool> weak = alive;
    timer.async_wait([this, weak](std::error_code error) {
      const auto live = weak.lock();
      if (error || !live || !*live) return;
      deadline += interval;
      const auto now = std::chrono::steady_clock::now();
      if (deadline < now) deadline = now;  // after a stall, tick once and carry on
      // The handler may drop this timer; it runs from a copy after the next wait is set.
      auto run = handler;
      schedule();
      run();
    });
  }

  asio::steady_timer timer;
  std::chrono::nanoseconds interval;
  std::function<void()> handler;
  std::shared_ptr<bool> alive;
  std::chrono::steady_clock::time_point deadline;
};

}  // namespace

std::unique_ptr<RepeatingTimer> AsioTimerFactory::startRepeating(std::uint64_t intervalNanoseconds,
                                                                 std::uint64_t,
                                                                 std::function<void()> handler) {
  return std::make_unique<AsioRepeatingTimer>(
      context, std::chrono::nanoseconds(intervalNanoseconds), std::move(handler));
}

}  // namespace tessavue::camera
