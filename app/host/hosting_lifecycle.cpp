/*
 * Turns launch, the user's start and stop, sleep, wake and listener failure into calls of the two
 * supplied actions. The wish to host and the sleeping state are separate flags, so a start during
 * sleep only records the wish, and the wake handler acts on it. A retry carries the generation
 * current when it was scheduled, and each cancellation raises that number. Sleep observers and
 * timer work hold weak references, so neither keeps the object alive.
 */
#include "app/host/hosting_lifecycle.hpp"

#include <utility>

namespace tessavue {

std::shared_ptr<HostingLifecycle> HostingLifecycle::create(
    MainQueue& mainQueue, Action startAction, Action stopAction,
    std::uint64_t retryDelayNanoseconds, std::shared_ptr<SleepMonitor> sleepMonitor) {
  auto lifecycle = std::make_shared<HostingLifecycle>(Passkey{}, mainQueue, std::move(startAction),
                                                      std::move(stopAction), retryDelayNanoseconds,
                                                      std::move(sleepMonitor));
  // The observers hold the lifecycle weakly, so they can only be made once it is shared.
  lifecycle->observeSleep();
  return lifecycle;
}

HostingLifecycle::HostingLifecycle(Passkey, MainQueue& mainQueue, Action startAction,
                                   Action stopAction, std::uint64_t retryDelayNanoseconds,
                                   std::shared_ptr<SleepMonitor> sleepMonitor)
    : mainQueue(mainQueue),
      startAction(std::move(startAction)),
      stopAction(std::move(stopAction)),
      retryDelay(retryDelayNanoseconds),
      workspaceNotifications(std::move(sleepMonitor)) {}

HostingLifecycle::~HostingLifecycle() {
  retryTask.reset();
  if (workspaceNotifications) {
    // The monitor is shared and may outlive this object, so its observers are taken out here
    // rather than left behind with expired weak pointers.
    for (const auto token : observers) workspaceNotifications->removeObserver(token);
  }
}

void HostingLifecycle::observeSleep() {
  if (!workspaceNotifications) return;
  std::weak_ptr<HostingLifecycle> weak = weak_from_this();
  observers.push_back(workspaceNotifications->addObserver(SleepEvent::willSleep, [weak] {
    if (auto lifecycle = weak.lock()) lifecycle->handleWillSleep();
  }));
  observers.push_back(workspaceNotifications->addObserver(SleepEvent::didWake, [weak] {
    if (auto lifecycle = weak.lock()) lifecycle->handleDidWake();
  }));
}

void HostingLifecycle::wantHosting() {
  // Returning before cancelRetry() matters: a repeated start neither runs the start action again
  // nor drops a retry that is pending.
  if (state.wantsHosting) return;
  state.wantsHosting = true;
  cancelRetry();
  if (!state.isSleeping && startAction) startAction();
}

void HostingLifecycle::handleLaunch() {
  if (state.startupHandled) return;
  state.startupHandled = true;
  wantHosting();
}

void HostingLifecycle::start() {
  state.startupHandled = true;
  wantHosting();
}

void HostingLifecycle::stop() {
  state.startupHandled = true;
  state.wantsHosting = false;
  cancelRetry();
  if (stopAction) stopAction();
}

void HostingLifecycle::handleWillSleep() {
  if (state.isSleeping) return;
  state.isSleeping = true;
  // wantsHosting stays untouched, because handleDidWake() reads it to decide whether to start
  // again; a stop() during sleep clears it and hosting stays off after wake.
  cancelRetry();
  if (stopAction) stopAction();
}

void HostingLifecycle::handleDidWake() {
  if (!state.isSleeping) return;
  state.isSleeping = false;
  if (state.wantsHosting && startAction) startAction();
}

void HostingLifecycle::scheduleRetry() {
  if (!isLive() || retryTask) return;
  // For example, a retry scheduled at generation 4 is stale once a cancellation makes it 5: a
  // callback still on its way with 4 returns from fireRetry() without starting anything.
  const std::uint64_t generation = state.retryGeneration;
  std::weak_ptr<HostingLifecycle> weak = weak_from_this();
  const double delaySeconds = static_cast<double>(retryDelay) / 1e9;
  retryTask = mainQueue.after(delaySeconds, [weak, generation] {
    if (auto lifecycle = weak.lock()) lifecycle->fireRetry(generation);
  });
}

void HostingLifecycle::fireRetry(std::uint64_t generation) {
  // A cancellation that raced with the timer has moved the generation on: the retry is stale.
  if (generation != state.retryGeneration) return;
  // The timer has fired, so the task is over whatever happens next; keeping it would block every
  // later retry.
  retryTask.reset();
  if (isLive() && startAction) startAction();
}

void HostingLifecycle::cancelRetry() {
  ++state.retryGeneration;  // unsigned: wraps around at the top of the range
  retryTask.reset();
}

}  // namespace tessavue
