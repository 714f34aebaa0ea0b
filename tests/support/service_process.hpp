#pragma once

// Test helpers that start a service (Xvfb, dbus-daemon, a keyring, a sound server) as a child
// process and stop it by its process id when the test is done.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tessavue::testing {

class ServiceProcess {
 public:
  ServiceProcess() = default;
  // Starts `argv` with `environment` entries ("NAME=value") added to ours. When `readFdNumber` is
  // set, a pipe's write end is passed to the child as that descriptor number (for -displayfd and
  // --print-address style options) and `readLine` reads from it.
  static std::optional<ServiceProcess> start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment = {},
                                             std::optional<int> readFdNumber = std::nullopt,
                                             const std::string& standardInput = {});
  ServiceProcess(ServiceProcess&& other) noexcept;
  ServiceProcess& operator=(ServiceProcess&& other) noexcept;
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  ~ServiceProcess();

  // One line from the child's pipe, waiting at most `timeoutSeconds`.
  std::optional<std::string> readLine(double timeoutSeconds = 10.0);
  // SIGTERM, then SIGKILL after a grace period; reaps the child.
  void stop();
  // Waits up to `timeoutSeconds` for the child to end by itself and returns its exit status;
  // nothing when it was killed by a signal or had to be stopped after the wait.
  std::optional<int> wait(double timeoutSeconds = 15.0);
  pid_t pid() const { return child; }
  bool running();
  // Waits at most `timeoutSeconds` for the child to end by itself and reaps it: its exit status,
  // or 128 + the signal that ended it (as shells report it); nothing while it still runs.
  std::optional<int> waitForExit(double timeoutSeconds);

 private:
  // Records how a reaped child ended.
  void reaped(int status);

  pid_t child = -1;
  int pipeRead = -1;
  std::string buffered;
  std::optional<int> exitStatus;
};

// A private X server (Xvfb) on a free display number, stopped by its process id.
class XvfbServer {
 public:
  // `screen` as Xvfb's -screen takes it: "1920x1080x24".
  static std::optional<XvfbServer> start(const std::string& screen = "1920x1080x24");
  const std::string& display() const { return name; }  // ":N"
  ServiceProcess& process() { return server; }

 private:
  ServiceProcess server;
  std::string name;
};

// Holds a stopped X server's display number (":N"), so that no other X server, another test's
// started meanwhile, can take it while a test needs the display to stay gone: servers refuse a
// number whose lock file names a live process. Released when dropped.
class HeldDisplayNumber {
 public:
  HeldDisplayNumber() = default;
  HeldDisplayNumber(const HeldDisplayNumber&) = delete;
  HeldDisplayNumber& operator=(const HeldDisplayNumber&) = delete;
  ~HeldDisplayNumber();
  // False when another server took the number first (or the lock could not be written).
  bool hold(const std::string& display);

 private:
  std::string path;
  bool held = false;
};

// A private D-Bus bus (`dbus-daemon --session` or a system-style bus) on its own address.
class DBusDaemon {
 public:
  static std::optional<DBusDaemon> start();
  const std::string& address() const { return busAddress; }
  ServiceProcess& process() { return daemon; }

 private:
  ServiceProcess daemon;
  std::string busAddress;
};

// A fresh temporary folder, removed with everything in it when dropped.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return folder; }

 private:
  std::string folder;
};

}  // namespace tessavue::testing
