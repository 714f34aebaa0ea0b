#pragma once

#include <atomic>

namespace tessavue {

// Monotonic uptime in seconds. It stops while the machine sleeps, like the system uptime that
// time-outs and rate limits are defined against.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double uptime() const = 0;
};

class SystemClock final : public Clock {
 public:
  double uptime() const override;
  // One shared instance; it holds no state.
  static const SystemClock& shared();
};

// A clock that moves only when told to; safe to read from any thread.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(double start = 1000.0) : now(start) {}
  double uptime() const override { return now.load(); }
  void set(double seconds) { now.store(seconds); }
  void advance(double seconds) { now.store(now.load() + seconds); }

 private:
  std::atomic<double> now;
};

}  // namespace tessavue
