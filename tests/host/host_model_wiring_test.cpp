// The host model with the real hosting lifecycle: sleep, wake and the retry after a listener
// failure, driven by a manual sleep monitor and the fake clock.

#include <gtest/gtest.h>

#include <memory>

#include "app/host/hosting_lifecycle_adapter.hpp"
#include "platform/sleep_monitor.hpp"
#include "tests/host/host_model_fakes.hpp"

namespace tessavue::testing {
namespace {

const Uuid phone = *Uuid::parse("11111111-2222-4333-8444-555555555555");

class HostModelWithLifecycle : public ::testing::Test {
 protected:
  // The lambda reads sleepMonitor through the captured this, so that member stands before h: it is
  // already set if the harness asks for a lifecycle while it is being built, and it outlives h.
  // The test and the adapter share this one monitor, which is how a posted sleep event reaches the
  // model.
  HostModelWithLifecycle()
      : h([this](FakeServices& services) {
          services.lifecycleFactory = [this](MainQueue& queue, std::function<void()> start,
                                             std::function<void()> stop) {
            return std::make_unique<HostingLifecycleAdapter>(queue, std::move(start),
                                                             std::move(stop), sleepMonitor);
          };
        }) {}

  std::shared_ptr<ManualSleepMonitor> sleepMonitor = std::make_shared<ManualSleepMonitor>();
  Harness h;
};

TEST_F(HostModelWithLifecycle, SleepStopsHostingAndWakeResumesIt) {
  h.connect(phone);
  ASSERT_EQ(h.host().starts, 1);

  sleepMonitor->post(SleepEvent::willSleep);
  h.drain();
  EXPECT_EQ(h.model->status(), "Sharing resumes when your computer wakes");
  EXPECT_TRUE(h.model->hostingEnabled());
  EXPECT_FALSE(h.model->isConnected());
  EXPECT_EQ(h.host().stops, 1);

  // The host's close of the phone and its last listener report arrive after the stop.
  h.closed(phone, "Sharing stopped.");
  // This late report carries no error text, and it must not replace the sleep message with an
  // ordinary "off" or "waiting" status.
  h.host().callbacks.onListening(false, std::nullopt);
  h.drain();
  EXPECT_EQ(h.model->status(), "Sharing resumes when your computer wakes");

  sleepMonitor->post(SleepEvent::didWake);
  h.drain();
  // The first start belongs to the connection above, the second to the wake alone.
  EXPECT_EQ(h.host().starts, 2);
  EXPECT_EQ(h.model->status(), "Starting local sharing…");
}

TEST_F(HostModelWithLifecycle, AUserStopBeforeLaunchKeepsHostingOff) {
  // The stop comes before the first drain, so no start may reach the host once the queue runs.
  h.model->stopHosting();
  h.drain();
  EXPECT_EQ(h.host().starts, 0);
  EXPECT_FALSE(h.model->hostingEnabled());
  EXPECT_EQ(h.model->status(), "Sharing is off");
}

TEST_F(HostModelWithLifecycle, AFailedListenerIsRetriedOnceTwoSecondsLater) {
  h.drain();
  h.host().callbacks.onListening(false, std::string("Address already in use."));
  // Two failure reports in one drain must lead to one retry, not two.
  h.host().callbacks.onListening(false, std::string("Address already in use."));
  h.drain();
  h.mainQueue.advance(1.9);
  EXPECT_EQ(h.host().starts, 1);
  // 1.9 and 0.1 add up to the two seconds of the retry delay.
  h.mainQueue.advance(0.1);
  EXPECT_EQ(h.host().starts, 2);
  // The second attempt reports no failure here, so no third start may follow.
  h.mainQueue.advance(5.0);
  EXPECT_EQ(h.host().starts, 2);
}

TEST_F(HostModelWithLifecycle, AReadyListenerCancelsThePendingRetry) {
  h.drain();
  h.host().callbacks.onListening(false, std::string("Address already in use."));
  h.drain();
  h.host().callbacks.onListening(true, std::nullopt);
  h.drain();
  h.mainQueue.advance(5.0);
  EXPECT_EQ(h.host().starts, 1);
  EXPECT_EQ(h.model->status(), "Waiting for your Vela");
}

}  // namespace
}  // namespace tessavue::testing
