#pragma once

#include <functional>
#include <map>
#include <memory>

#include "common/clock.hpp"
#include "common/serial_queue.hpp"

namespace tessavue {

// A timer that fires until it is cancelled or dropped.
class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
  virtual void cancel() = 0;
};

// The main queue: where the model, remote input and the capture state live. The program's is the
// Qt event loop; tests use ManualMainQueue with a fake clock.
class MainQueue : public TaskQueue {
 public:
  // Calls `work` after `delaySeconds`, once.
  virtual std::unique_ptr<TimerHandle> after(double delaySeconds, std::function<void()> work) = 0;
  // Calls `work` every `intervalSeconds`, the first time one interval from now.
  virtual std::unique_ptr<TimerHandle> every(double intervalSeconds,
                                             std::function<void()> work) = 0;
};

// A main queue that runs only when the test says so. Timers follow `clock`: advance() moves the
// clock and fires what falls due, in order, draining posted work between them.
class ManualMainQueue final : public MainQueue {
 public:
  explicit ManualMainQueue(FakeClock& clock) : clock(clock) {}
  ~ManualMainQueue() override;

  void post(std::function<void()> work) override;
  std::unique_ptr<TimerHandle> after(double delaySeconds, std::function<void()> work) override;
  std::unique_ptr<TimerHandle> every(double intervalSeconds, std::function<void()> work) override;

  // Runs the posted work (and what it posts) without moving the clock.
  std::size_t drain();
  // Moves the clock forward by `seconds`, firing due timers at their own times.
  void advance(double seconds);
  std::size_t activeTimers() const;

 private:
  struct Timer {
    double due = 0;
    double interval = 0;  // 0: once
    std::function<void()> work;
  };
  class Handle;

  std::uint64_t schedule(double due, double interval, std::function<void()> work);
  void cancel(std::uint64_t id);

  FakeClock& clock;
  ManualQueue posted;
  std::map<std::uint64_t, Timer> timers;
  std::uint64_t nextID = 1;
  std::shared_ptr<ManualMainQueue*> self = std::make_shared<ManualMainQueue*>(this);
};

}  // namespace tessavue
