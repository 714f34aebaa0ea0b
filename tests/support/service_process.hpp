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
  // On a display number of this process's own, far above the ones servers pick for themselves:
  // once it is stopped, no other test's server answers on its name.
  static std::optional<XvfbServer> startOnOwnNumber(const std::string& screen);
  const std::string& display() const { return name; }  // ":N"
  ServiceProcess& process() { return server; }

 private:
  static std::optional<XvfbServer> launch(const std::string& screen, std::optional<int> number);

  ServiceProcess server;
  std::string name;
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
