// The Avahi advertiser when no Avahi daemon can be reached: hosting must not notice beyond one
// log line. The test points the client at a system bus that does not exist, so it never reaches a
// real daemon on this machine.

#include <stdlib.h>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "platform/service_advertiser.hpp"

namespace tessavue {
namespace {

TEST(AvahiServiceAdvertiser, WithoutADaemonPublishingLogsOnceAndGoesOn) {
  ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessavue-test-bus", 1), 0);
  std::vector<std::string> lines;
  setLogSink([&](const LogRecord& record) { lines.push_back(record.text); });
  {
    auto advertiser = makeSystemServiceAdvertiser();
    advertiser->publish("Desk", "_tessavue._tcp", 48765);
    advertiser->withdraw();
    advertiser->publish("Desk", "_tessavue._tcp", 48766);
  }
  setLogSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("DNS-SD advertising is unavailable"), std::string::npos);
}

}  // namespace
}  // namespace tessavue
