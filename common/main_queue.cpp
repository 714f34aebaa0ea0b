/*
 * Holds posted work and timers until the caller drains or advances the queue. Timers sit in a map
 * keyed by increasing ids, and each handle refers to its queue weakly, so handles and queue may be
 * destroyed in either order.
 */
#include "common/main_queue.hpp"

#include <limits>

namespace tessavue {

class ManualMainQueue::Handle final : public TimerHandle {
 public:
  Handle(std::weak_ptr<ManualMainQueue*> queue, std::uint64_t id) : queue(std::move(queue)), id(id) {}
  // Dropping a handle cancels its timer, so callers must keep the returned pointer for as long as
  // the timer should run.
  ~Handle() override { cancel(); }
  void cancel() override {
    if (auto owner = queue.lock()) (*owner)->cancel(id);
    queue.reset();
  }

 private:
  std::weak_ptr<ManualMainQueue*> queue;
  std::uint64_t id;
};

ManualMainQueue::~ManualMainQueue() { self.reset(); }

void ManualMainQueue::post(std::function<void()> work) { posted.post(std::move(work)); }

std::unique_ptr<TimerHandle> ManualMainQueue::after(double delaySeconds,
                                                    std::function<void()> work) {
  const auto id = schedule(clock.uptime() + delaySeconds, 0, std::move(work));
  return std::make_unique<Handle>(self, id);
}

std::unique_ptr<TimerHandle> ManualMainQueue::every(double intervalSeconds,
                                                    std::function<void()> work) {
  const auto id = schedule(clock.uptime() + intervalSeconds, intervalSeconds, std::move(work));
  return std::make_unique<Handle>(self, id);
}

std::uint64_t ManualMainQueue::schedule(double due, double interval, std::function<void()> work) {
  const auto id = nextID++;
  timers[id] = Timer{due, interval, std::move(work)};
  return id;
}

void ManualMainQueue::cancel(std::uint64_t id) { timers.erase(id); }

std::size_t ManualMainQueue::drain() { return posted.drain(); }

std::size_t ManualMainQueue::activeTimers() const { return timers.size(); }

void ManualMainQueue::advance(double seconds) {
  const double target = clock.uptime() + seconds;
  drain();
  while (true) {
    // The earliest due timer at or before the target; ties go to the one scheduled first.
    std::uint64_t nextTimer = 0;
    double nextDue = std::numeric_limits<double>::infinity();
    for (const auto& [id, timer] : timers) {
      if (timer.due <= target && timer.due < nextDue) {
        nextDue = timer.due;
        nextTimer = id;
      }
    }
    // Ids start at 1, so 0 means nothing is due.
    if (nextTimer == 0) break;
    clock.set(nextDue);
    auto found = timers.find(nextTimer);
    // Copied, and the timer rescheduled or erased first, because the work may cancel its own timer
    // and so destroy the stored function while it runs.
    auto work = found->second.work;
    if (found->second.interval > 0) {
      // Counts from the old due time: a 1-second timer set just before advance(2.5) fires 1 and 2
      // seconds in and is next due at 3.
      found->second.due += found->second.interval;
    } else {
      timers.erase(found);
    }
    work();
    drain();
  }
  clock.set(target);
  drain();
}

}  // namespace tessavue
