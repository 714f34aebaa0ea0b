// The platform pieces the host model reads: the local address rule over an interface list, the
// interface list itself, and the two permissions as an X display grants them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/host/host_model_address.hpp"
#include "platform/network_interfaces.hpp"
#include "platform/permissions.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue::testing {
namespace {

// Defaults describe an ordinary interface in use, so a case spells out up or loopback when it
// departs from that.
InterfaceAddress ipv4(std::string name, std::string address, bool up = true,
                      bool loopback = false) {
  return {std::move(name), up, loopback, AddressFamily::ipv4, std::move(address)};
}

TEST(LocalAddress, FirstReachableIPv4AddressInTheSystemsOrder) {
  struct Case {
    const char* name;
    std::optional<std::vector<InterfaceAddress>> interfaces;
    std::string expected;
  };
  const std::string hint = "Connect your computer to Wi-Fi or Ethernet";
  const std::vector<Case> cases = {
      {"list unreadable", std::nullopt, hint},
      {"list empty", std::vector<InterfaceAddress>{}, hint},
      {"loopback and a wireless interface without IPv4",
       std::vector<InterfaceAddress>{ipv4("lo", "127.0.0.1", true, true),
                                     {"wlp2s0", true, false, AddressFamily::ipv6, "fe80::1%wlp2s0"},
                                     {"wlp2s0", true, false, AddressFamily::none, std::nullopt}},
       hint},
      {"wired and wireless both up: the first listed",
       std::vector<InterfaceAddress>{ipv4("enp3s0", "10.0.0.5"), ipv4("wlan0", "10.0.0.6")},
       "10.0.0.5"},
      {"classic wired name", std::vector<InterfaceAddress>{ipv4("eth0", "192.168.1.20")},
       "192.168.1.20"},
      {"interface down", std::vector<InterfaceAddress>{ipv4("eth0", "192.168.1.20", false)}, hint},
      {"up and loopback at once",
       std::vector<InterfaceAddress>{ipv4("eth0", "192.168.1.20", true, true)}, hint},
      {"bridge a wired link is enslaved to",
       std::vector<InterfaceAddress>{ipv4("br0", "192.168.1.30"), ipv4("bridge1", "192.168.1.31")},
       "192.168.1.30"},
      {"container and virtual-machine bridges are skipped",
       std::vector<InterfaceAddress>{ipv4("docker0", "172.17.0.1"), ipv4("br-4f2a9c", "172.18.0.1"),
                                     ipv4("virbr0", "192.168.122.1"),
                                     ipv4("veth12ab", "169.254.3.3"),
                                     ipv4("wlp2s0", "192.168.1.40")},
       "192.168.1.40"},
      {"other names are not reachable networks",
       std::vector<InterfaceAddress>{ipv4("tun0", "10.8.0.2"), ipv4("wg0", "10.9.0.2")}, hint},
      {"a failed conversion is skipped",
       std::vector<InterfaceAddress>{{"eth0", true, false, AddressFamily::ipv4, std::nullopt},
                                     ipv4("eth1", "192.168.1.21")},
       "192.168.1.21"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(localAddressFrom(test.interfaces), test.expected);
  }
}

TEST(InterfaceList, ReportsLoopbackWithItsNumericAddress) {
  const auto list = listInterfaceAddresses();
  ASSERT_TRUE(list);
  // Found by flag and family rather than by name, since interface names differ between systems.
  // The search needs a machine whose loopback has an IPv4 address.
  const auto loopback = std::find_if(list->begin(), list->end(), [](const InterfaceAddress& entry) {
    return entry.loopback && entry.family == AddressFamily::ipv4;
  });
  // Stops the test before the end iterator would be dereferenced.
  ASSERT_NE(loopback, list->end());
  EXPECT_EQ(loopback->numericHost, "127.0.0.1");
  EXPECT_TRUE(loopback->up);
}

// An Xvfb without the XTest extension: the display can be read but takes no injected input.
std::optional<std::pair<ServiceProcess, std::string>> startXvfbWithoutXTest() {
  // With -displayfd the server picks a free display number itself and writes it to this
  // descriptor, so parallel runs do not fight over one.
  constexpr int displayFd = 3;
  auto process =
      ServiceProcess::start({"Xvfb", "-displayfd", std::to_string(displayFd), "-screen", "0",
                             "640x480x24", "-nolisten", "tcp", "-extension", "XTEST"},
                            {}, displayFd);
  if (!process) return std::nullopt;
  // The line arrives once the server is ready to take connections, so this also waits for
  // start-up. A line reading 7 becomes the display name :7.
  auto line = process->readLine(15.0);
  if (!line || line->empty()) return std::nullopt;
  return std::make_pair(std::move(*process), ":" + *line);
}

TEST(X11Permissions, ADisplayThatCanBeReadAndTakesInputGrantsBoth) {
  // Its own display number: once it is gone, no other test's server can answer on it.
  auto server = XvfbServer::startOnOwnNumber("640x480x24");
  ASSERT_TRUE(server);
  const auto permissions = makeX11Permissions(server->display());
  EXPECT_TRUE(permissions->screenRecording());
  EXPECT_TRUE(permissions->accessibility());

  // The answers are cached until asked again; then a display that is gone grants nothing, and
  // asking does not end the process.
  server->process().stop();
  EXPECT_TRUE(permissions->screenRecording());
  permissions->refresh();
  EXPECT_FALSE(permissions->screenRecording());
  EXPECT_FALSE(permissions->accessibility());
}

TEST(X11Permissions, WithoutXTestOnlyScreenRecordingIsGranted) {
  auto server = startXvfbWithoutXTest();
  ASSERT_TRUE(server);
  const auto permissions = makeX11Permissions(server->second);
  // Reading the screen needs just a connection to the display, while injecting input needs the
  // XTest extension, so the two answers must be worked out separately.
  EXPECT_TRUE(permissions->screenRecording());
  EXPECT_FALSE(permissions->accessibility());
  // Stopped after the checks, since a display that is gone would deny both permissions.
  server->first.stop();
}

}  // namespace
}  // namespace tessavue::testing
