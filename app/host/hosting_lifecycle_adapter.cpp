/*
 * Builds the lifecycle through its factory, which also registers the sleep observers, and passes
 * the default two-second retry delay because this constructor takes no delay of its own.
 */
#include "app/host/hosting_lifecycle_adapter.hpp"

#include <utility>

namespace tessavue {

HostingLifecycleAdapter::HostingLifecycleAdapter(MainQueue& mainQueue,
                                                 std::function<void()> startAction,
                                                 std::function<void()> stopAction,
                                                 std::shared_ptr<SleepMonitor> sleepMonitor)
    : lifecycle(HostingLifecycle::create(mainQueue, std::move(startAction), std::move(stopAction),
                                         defaultRetryDelayNanoseconds, std::move(sleepMonitor))) {}

}  // namespace tessavue
