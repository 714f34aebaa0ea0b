#pragma once

// Decides when the session host listens: once automatically after launch, on the user's start
// and stop, off while the machine sleeps and back on after wake (if still wanted), and once more
// a little after the listener fails. It knows nothing of the session host: its owner supplies a
// start action and a stop action. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/main_queue.hpp"
#include "platform/sleep_monitor.hpp"

namespace tessavue {

// Two seconds: long enough for a network that just went away (Wi-Fi roaming, a cable replugged)
// to settle, short enough that the phone barely notices.
inline constexpr std::uint64_t defaultRetryDelayNanoseconds = 2'000'000'000;

class HostingLifecycle final : public std::enable_shared_from_this<HostingLifecycle> {
 public:
  using Action = std::function<void()>;

  // `mainQueue` runs the retry timer and must outlive the lifecycle. `sleepMonitor` may be null:
  // then no observer is registered and sleep is never noticed.
  static std::shared_ptr<HostingLifecycle> create(
      MainQueue& mainQueue, Action startAction, Action stopAction,
      std::uint64_t retryDelayNanoseconds = defaultRetryDelayNanoseconds,
      std::shared_ptr<SleepMonitor> sleepMonitor = nullptr);

  ~HostingLifecycle();
  HostingLifecycle(const HostingLifecycle&) = delete;
  HostingLifecycle& operator=(const HostingLifecycle&) = delete;

  // The automatic start at launch; effective once, and not at all after the user's own choice.
  void handleLaunch();
  // The user wants hosting; starting while it is already wanted does nothing.
  void start();
  // The user does not want hosting; the stop action runs even when hosting was already off.
  void stop();
  // The listener failed: try once more after the retry delay, if hosting is live and no retry
  // is pending yet.
  void scheduleRetry();
  // Drops any pending retry (the listener became ready, or the state changed).
  void cancelRetry();
  void handleWillSleep();
  void handleDidWake();

  bool wantsHosting() const { return state.wantsHosting; }
  bool isSleeping() const { return state.isSleeping; }
  bool isLive() const { return state.wantsHosting && !state.isSleeping; }
  bool retryPending() const { return retryTask != nullptr; }
  std::uint64_t retryGeneration() const { return state.retryGeneration; }
  std::uint64_t retryDelayNanoseconds() const { return retryDelay; }

 private:
  struct Passkey {};

 public:
  HostingLifecycle(Passkey, MainQueue& mainQueue, Action startAction, Action stopAction,
                   std::uint64_t retryDelayNanoseconds, std::shared_ptr<SleepMonitor> sleepMonitor);

 private:
  struct State {
    bool wantsHosting = false;
    bool isSleeping = false;
    bool startupHandled = false;
    std::uint64_t retryGeneration = 0;
  };

  void observeSleep();
  void wantHosting();
  void fireRetry(std::uint64_t generation);

  MainQueue& mainQueue;
  Action startAction;
  Action stopAction;
  std::uint64_t retryDelay;
  std::shared_ptr<SleepMonitor> workspaceNotifications;
  std::vector<SleepMonitor::ObserverToken> observers;
  State state;
  std::unique_ptr<TimerHandle> retryTask;
};

}  // namespace tessavue
