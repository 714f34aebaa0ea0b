// The production services on a private Xvfb that asks for a cookie: the permission poll reads the
// display's answer again for every reader of it, the screen capture included.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

#include "app/program/host_services_default.hpp"
#include "app/host/screen_capture.hpp"
#include "common/clock.hpp"
#include "common/main_queue.hpp"
#include "platform/crypto.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue::testing {
namespace {

// An X server that lets in only clients holding its cookie, and the client side's cookie file.
class GuardedDisplay {
 public:
  GuardedDisplay() {
    std::array<std::uint8_t, 16> key{};
    if (!crypto::secureRandom(key)) return;
    std::ostringstream hex;
    for (const auto byte : key) {
      hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(byte);
    }
    cookie = hex.str();
    // The server takes every entry of its file, whatever display it names.
    if (!runXauth(serverFile(), ":0")) return;
    constexpr int displayFd = 3;
    auto process = ServiceProcess::start(
        {"Xvfb", "-displayfd", std::to_string(displayFd), "-auth", serverFile(), "-noreset",
         "-screen", "0", "320x240x24", "-nolisten", "tcp"},
        {}, displayFd);
    if (!process) return;
    const auto number = process->readLine(15.0);
    if (!number || number->empty()) return;
    server = std::move(*process);
    name = ":" + *number;
    ready = runXauth(clientFile(), name);
  }
  ~GuardedDisplay() { server.stop(); }

  bool started() const { return ready; }
  const std::string& display() const { return name; }
  // Whether this process's X clients hold the cookie from now on.
  void admitThisProcess(bool admitted) const {
    const std::string file = admitted ? clientFile() : folder.path() + "/no-cookie";
    ::setenv("XAUTHORITY", file.c_str(), 1);
  }

 private:
  std::string serverFile() const { return folder.path() + "/server"; }
  std::string clientFile() const { return folder.path() + "/client"; }
  bool runXauth(const std::string& file, const std::string& display) const {
    const std::string command = "xauth -q -f '" + file + "' add " + display +
                                " MIT-MAGIC-COOKIE-1 " + cookie + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }

  TemporaryFolder folder;
  std::string cookie;
  ServiceProcess server;
  std::string name;
  bool ready = false;
};

TEST(HostServicesPermissions, ThePollRereadsScreenRecordingForTheCaptureToo) {
  GuardedDisplay display;
  ASSERT_TRUE(display.started()) << "Xvfb or xauth did not start";
  display.admitThisProcess(false);

  FakeClock clock;
  ManualMainQueue queue(clock);
  HostServiceOptions options;
  options.displayName = display.display();
  DefaultHostServices services(queue, options);
  const auto capture = services.makeCapture();
  ASSERT_NE(services.screenCapture(), nullptr);
  EXPECT_FALSE(services.permissions().screenRecording());
  EXPECT_FALSE(services.screenCapture()->hasPermission());

  // Granted: one poll later every reader says so, and a capture may start.
  display.admitThisProcess(true);
  services.permissions().refresh();
  EXPECT_TRUE(services.permissions().screenRecording());
  EXPECT_TRUE(services.screenCapture()->hasPermission());

  // Revoked again: the same.
  display.admitThisProcess(false);
  services.permissions().refresh();
  EXPECT_FALSE(services.permissions().screenRecording());
  EXPECT_FALSE(services.screenCapture()->hasPermission());
}

}  // namespace
}  // namespace tessavue::testing
