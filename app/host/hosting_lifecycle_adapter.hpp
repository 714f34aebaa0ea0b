/*
 * Forwards each port call to one HostingLifecycle and keeps no state of its own, so its answers
 * are the lifecycle's current ones.
 */
#pragma once

// Binds the host model's lifecycle port to HostingLifecycle.

#include <functional>
#include <memory>

#include "app/host/host_services.hpp"
#include "app/host/hosting_lifecycle.hpp"
#include "common/main_queue.hpp"
#include "platform/sleep_monitor.hpp"

namespace tessavue {

class HostingLifecycleAdapter final : public HostingLifecyclePort {
 public:
  // `sleepMonitor` may be null: then sleep is never noticed.
  HostingLifecycleAdapter(MainQueue& mainQueue, std::function<void()> startAction,
                          std::function<void()> stopAction,
                          std::shared_ptr<SleepMonitor> sleepMonitor);

  void handleLaunch() override { lifecycle->handleLaunch(); }
  void start() override { lifecycle->start(); }
  void stop() override { lifecycle->stop(); }
  void scheduleRetry() override { lifecycle->scheduleRetry(); }
  void cancelRetry() override { lifecycle->cancelRetry(); }
  bool wantsHosting() const override { return lifecycle->wantsHosting(); }
  bool isSleeping() const override { return lifecycle->isSleeping(); }

  // The adapter's own share keeps this reference valid for as long as the adapter lives.
  HostingLifecycle& object() { return *lifecycle; }

 private:
  // Shared rather than unique, because the lifecycle gives its timer and sleep callbacks weak
  // references to itself, which work only under shared ownership.
  std::shared_ptr<HostingLifecycle> lifecycle;
};

}  // namespace tessavue
