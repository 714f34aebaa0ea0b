// DNS-SD advertising against a real avahi-daemon. The daemon runs in a network namespace of this
// test with one veth pair as its only network, and on a system-style D-Bus bus of this test, so
// nothing reaches the machine's interfaces or its own bus. Needs root (for the namespace).

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_advertiser.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue::testing {
namespace {

constexpr const char* serviceType = "_tessavue._tcp";

// Runs a command line to its end; its exit status, and its standard output in `output`.
int run(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char chunk[512];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    text.append(chunk, got);
  const int status = ::pclose(pipe);
  if (output) *output = std::move(text);
  return status;
}

// avahi-browse's parsable output writes some characters of a name as a backslash and three
// decimal digits ("Test\\032Desk").
std::string unescaped(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(field[i + 1]) &&
        std::isdigit(field[i + 2]) && std::isdigit(field[i + 3])) {
      text.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3))));
      i += 3;
    } else {
      text.push_back(field[i]);
    }
  }
  return text;
}

// A network namespace holding both ends of one veth pair, removed with everything in it.
class PrivateNetwork {
 public:
  PrivateNetwork() : name("tessavue-dnssd-" + std::to_string(::getpid())) {
    if (run("ip netns add " + name) != 0) return;
    created = true;
    const std::string in = "ip -n " + name + " ";
    ready = run(in + "link add tsv0 type veth peer name tsv1") == 0 &&
            run(in + "link set lo up") == 0 && run(in + "link set tsv0 up") == 0 &&
            run(in + "link set tsv1 up") == 0 && run(in + "addr add 10.213.7.1/24 dev tsv0") == 0 &&
            run(in + "addr add 10.213.7.2/24 dev tsv1") == 0;
  }
  ~PrivateNetwork() {
    if (created) run("ip netns del " + name);
  }
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  bool isReady() const { return ready; }
  // `argv` run inside the namespace.
  std::vector<std::string> inside(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", name});
    return argv;
  }
  std::string insideCommand(const std::string& command) const {
    return "ip netns exec " + name + " " + command;
  }

 private:
  std::string name;
  bool created = false;
  bool ready = false;
};

// A system-style bus of the test's own, on a socket file in `folder`.
std::optional<std::pair<ServiceProcess, std::string>> startSystemStyleBus(
    const std::string& folder) {
  const std::string config = folder + "/system-bus.conf";
  const std::string address = "unix:path=" + folder + "/system-bus";
  std::ofstream(config) << "<busconfig>\n"
                           "  <type>system</type>\n"
                           "  <listen>" +
                               address +
                               "</listen>\n"
                               "  <auth>EXTERNAL</auth>\n"
                               "  <policy context=\"default\">\n"
                               "    <allow user=\"*\"/>\n"
                               "    <allow own=\"*\"/>\n"
                               "    <allow send_destination=\"*\"/>\n"
                               "    <allow receive_sender=\"*\"/>\n"
                               "  </policy>\n"
                               "</busconfig>\n";
  auto process = ServiceProcess::start(
      {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=3"},
      {}, 3);
  if (!process) return std::nullopt;
  const auto line = process->readLine(15.0);
  if (!line || line->empty()) return std::nullopt;
  return std::make_pair(std::move(*process), *line);
}

class AvahiDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
    if (run("ip netns list") != 0) GTEST_SKIP() << "ip netns is unavailable here";
    network = std::make_unique<PrivateNetwork>();
    ASSERT_TRUE(network->isReady()) << "the network namespace could not be set up";
    auto started = startSystemStyleBus(folder.path());
    ASSERT_TRUE(started) << "dbus-daemon did not start";
    bus = std::move(started->first);
    busAddress = started->second;
    // Only this test program, and the tools it starts, use the private bus.
    ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1), 0);

    const std::string config = folder.path() + "/avahi-daemon.conf";
    std::ofstream(config) << "[server]\n"
                             "use-ipv4=yes\n"
                             "use-ipv6=no\n"
                             "allow-interfaces=tsv0\n"
                             "enable-dbus=yes\n"
                             "ratelimit-interval-usec=1000000\n"
                             "ratelimit-burst=1000\n"
                             "[wide-area]\n"
                             "enable-wide-area=no\n"
                             "[publish]\n"
                             "publish-workstation=no\n"
                             "publish-hinfo=no\n"
                             "publish-domain=no\n"
                             "[reflector]\n"
                             "enable-reflector=no\n";
    auto avahi =
        ServiceProcess::start(network->inside({"avahi-daemon", "-f", config, "--no-drop-root",
                                               "--no-chroot", "--no-rlimits", "--no-proc-title"}),
                              {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress});
    ASSERT_TRUE(avahi) << "avahi-daemon did not start";
    daemon = std::move(*avahi);
    ASSERT_TRUE(waitUntil([&] { return run(browse("-a")) == 0; })) << "avahi-daemon never answered";
  }

  void TearDown() override {
    publisher.stop();
    daemon.stop();
    bus.stop();
    network.reset();
  }

  std::string browse(const std::string& what) const {
    return network->insideCommand("env DBUS_SYSTEM_BUS_ADDRESS=" + busAddress +
                                  " avahi-browse -pt " + what);
  }

  // The resolved records of our service type: "name;port" for each.
  std::vector<std::string> found() {
    std::string output;
    run(browse(std::string("-r ") + serviceType), &output);
    std::vector<std::string> services;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      // =;interface;protocol;name;type;domain;host;address;port;txt
      if (line.rfind("=;", 0) != 0) continue;
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, ';');) fields.push_back(field);
      if (fields.size() < 9 || fields[4] != serviceType) continue;
      services.push_back(unescaped(fields[3]) + ";" + fields[8]);
    }
    return services;
  }

  bool has(const std::string& service) {
    return waitUntil([&] {
      const auto services = found();
      return std::find(services.begin(), services.end(), service) != services.end();
    });
  }

  // Polls `condition` for up to 30 seconds: the daemon announces and resolves at its own pace,
  // slowly on a loaded machine.
  template <typename Condition>
  static bool waitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  TemporaryFolder folder;
  std::unique_ptr<PrivateNetwork> network;
  ServiceProcess bus;
  std::string busAddress;
  ServiceProcess daemon;
  ServiceProcess publisher;
};

TEST_F(AvahiDaemonTest, ThePublishedServiceIsFoundAndATakenNameIsReplaced) {
  {
    auto advertiser = makeSystemServiceAdvertiser();
    advertiser->publish("Test Desk", serviceType, 48765);
    EXPECT_TRUE(has("Test Desk;48765")) << "our service was not found";
    advertiser->withdraw();
    EXPECT_TRUE(waitUntil([&] { return found().empty(); })) << "the withdrawn service stayed";
  }

  // Another publisher has the name already: ours takes the next free one.
  auto other = ServiceProcess::start(
      network->inside({"avahi-publish", "-s", "Busy Desk", serviceType, "40000"}),
      {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress});
  ASSERT_TRUE(other);
  publisher = std::move(*other);
  ASSERT_TRUE(has("Busy Desk;40000")) << "the other publisher's service was not found";
  auto advertiser = makeSystemServiceAdvertiser();
  advertiser->publish("Busy Desk", serviceType, 48766);
  EXPECT_TRUE(has("Busy Desk #2;48766")) << "ours was not renamed";
  EXPECT_TRUE(has("Busy Desk;40000")) << "the other one lost its name";
}

}  // namespace
}  // namespace tessavue::testing
