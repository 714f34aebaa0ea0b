#pragma once

// The `tessavue` program as a child process on a private desktop of its own: an X server, a
// session bus, an unlocked GNOME Keyring in a temporary home and a tray host (trayer) on that
// X server. The program gets an environment made only of these (never the user's display, bus,
// keyring or settings; the system bus it is given does not exist), so nothing it does reaches
// the real desktop, and it never advertises on the network.
//
// One desktop per test process: remembering a phone points this process's own session bus at the
// private one.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/session/trusted_device.hpp"
#include "tests/phone/phone_client.hpp"
#include "tests/session/keychain_keyring_services.hpp"
#include "tests/support/service_process.hpp"

using Display = struct _XDisplay;

namespace tessavue::testing {

// Asks `done` every 20 ms until it holds; false when `seconds` pass first.
bool waitFor(const std::function<bool()>& done, double seconds);
// Whether `window` (an X window id) is mapped and can be seen.
bool isViewable(Display* display, unsigned long window);
// The class of `window`'s WM_CLASS hint; empty without one.
std::string classOf(Display* display, unsigned long window);

class ProgramDesktop {
 public:
  // `screen` as Xvfb's -screen takes it. Nothing when a service did not start; `failure` says
  // which.
  static std::unique_ptr<ProgramDesktop> start(const std::string& screen, std::string& failure);
  // Stops every service by its process id, the tray host first and the X server last.
  ~ProgramDesktop();
  ProgramDesktop(const ProgramDesktop&) = delete;
  ProgramDesktop& operator=(const ProgramDesktop&) = delete;

  const std::string& display() const { return xvfb->display(); }
  const std::string& home() const { return folder.path(); }
  // The X server's process, for measuring what the program costs it.
  pid_t displayServerPid() { return xvfb->process().pid(); }

  // Saves `device` in the keyring exactly as the program's remembered-phone store does. False
  // (with the store's error in `failure`) when the keyring refused.
  bool remember(const TrustedDevice& device, std::string& failure);

  // The program's whole environment.
  std::vector<std::string> programEnvironment() const;

 private:
  ProgramDesktop() = default;

  TemporaryFolder folder;
  std::optional<XvfbServer> xvfb;
  std::optional<PrivateSessionBus> bus;
  std::optional<GnomeKeyring> keyring;
  std::optional<ServiceProcess> trayHost;
};

// The running program, its standard error read line by line.
class ProgramProcess {
 public:
  // Starts build/<preset>/app/tessavue with --port 0 --no-advertise and waits up to
  // `listenSeconds` for the line that names its port. Nothing when it did not say it listens;
  // `failure` then holds what it printed.
  static std::unique_ptr<ProgramProcess> start(const ProgramDesktop& desktop, double listenSeconds,
                                               std::string& failure);
  // Kills it if it still runs.
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  std::uint16_t port() const { return listeningPort; }
  pid_t pid() const { return process.pid(); }

  // Sends SIGTERM.
  void terminate();
  // Its exit status (or 128 + the signal that ended it) once it ended within `seconds`, reading
  // its standard error meanwhile so it never blocks on a full pipe.
  std::optional<int> waitForExit(double seconds);
  // Every line it printed so far (reads what is waiting first).
  const std::string& printed();

 private:
  ProgramProcess() = default;
  // Reads the lines waiting on its standard error, until `seconds` pass with nothing new (at least
  // a few milliseconds: readLine counts whole milliseconds).
  void readWaiting(double seconds = 0.005);

  ServiceProcess process;
  std::uint16_t listeningPort = 0;
  std::string transcript;
};

// A remembered phone on loopback that claims its identity, checks the host's proof, answers with
// its own and reads "approved". Nothing (with the reason in `failure`) when any step fails.
std::unique_ptr<phone::PhoneClient> resumeRememberedPhone(std::uint16_t port,
                                                          const TrustedDevice& device,
                                                          std::string& failure);

// The first top-level window (a child of the root) whose WM_NAME is `name` and whose WM_CLASS
// class is `windowClass`; 0 when there is none.
unsigned long findTopLevelWindow(Display* display, const std::string& name,
                                 const std::string& windowClass);
// The program's main window once it can be seen; 0 when `seconds` pass first.
unsigned long waitForMainWindow(Display* display, double seconds);

}  // namespace tessavue::testing
