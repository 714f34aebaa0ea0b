#include "app/session/network_queue.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <asio/steady_timer.hpp>

namespace tessavue {
namespace {

// Shared by the handle and the pending wait: the wait keeps the timer alive until it completes, so
// a handle can be dropped on any thread without touching the timer there.
struct TimerState {
  explicit TimerState(asio::io_context& context) : timer(context) {}
  asio::steady_timer timer;
  std::atomic<bool> cancelled{false};
  std::function<void()> work;
  std::chrono::steady_clock::duration interval{};  // zero: once
};

void arm(const std::shared_ptr<TimerState>& state) {
  state->timer.async_wait([state](const std::error_code& error) {
    if (error || state->cancelled) return;
    if (state->interval.count() > 0) {
      // Due times follow the schedule rather than the handler, so the ticks do not drift.
      state->timer.expires_at(state->timer.expiry() + state->interval);
      arm(state);
    }
    auto work = state->work;  // the work may cancel its own timer
    work();
  });
}

class Handle final : public TimerHandle {
 public:
  explicit Handle(std::shared_ptr<TimerState> state) : state(std::move(state)) {}
  ~Handle() override { cancel(); }
  void cancel() override { state->cancelled = true; }

 private:
  std::shared_ptr<TimerState> state;
};

std::unique_ptr<TimerHandle> schedule(asio::io_context& context, double delaySeconds,
                                      double intervalSeconds, std::function<void()> work) {
  auto state = std::make_shared<TimerState>(context);
  state->work = std::move(work);
  const auto toDuration = [](double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
  };
  state->interval = toDuration(intervalSeconds);
  state->timer.expires_after(toDuration(delaySeconds));
  arm(state);
  return std::make_unique<Handle>(std::move(state));
}

}  // namespace

NetworkQueue::NetworkQueue(std::string label)
    : serial(std::make_unique<SerialQueue>(std::move(label))) {}

NetworkQueue::~NetworkQueue() {
  if (serial && serial->isCurrent()) {
    // Dropped by work running on the queue itself: the context cannot be destroyed under its own
    // run loop, so another thread stops and joins it once that work has returned.
    std::thread([queue = std::move(serial)]() mutable { queue.reset(); }).detach();
  }
}

void NetworkQueue::post(std::function<void()> work) { serial->post(std::move(work)); }

std::unique_ptr<TimerHandle> NetworkQueue::after(double delaySeconds, std::function<void()> work) {
  return schedule(serial->context(), delaySeconds, 0, std::move(work));
}

std::unique_ptr<TimerHandle> NetworkQueue::every(double intervalSeconds,
                                                 std::function<void()> work) {
  return schedule(serial->context(), intervalSeconds, intervalSeconds, std::move(work));
}

}  // namespace tessavue
