#pragma once

// Services for tests that use a real secret store: a private session bus and a GNOME Keyring
// daemon on it whose files live in a temporary home. The user's own bus and keyring are never
// reached. Both processes are stopped by their process ids, and get SIGTERM should the test
// program die first.

#include <memory>
#include <optional>
#include <string>

#include "tests/support/service_process.hpp"

namespace tessavue::testing {

// A session-style bus of our own. The system's session configuration is not used on purpose: it
// lets the bus start services on demand, which would start a keyring daemon on the user's real
// home folder, or the desktop's unlock prompt, the moment something asks for them. Here nothing
// is started on demand, so an unlock prompt fails at once (as if the user refused it).
class PrivateSessionBus {
 public:
  static std::optional<PrivateSessionBus> start();
  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return busAddress; }
  ServiceProcess& process() { return daemon; }

 private:
  std::unique_ptr<TemporaryFolder> folder;
  ServiceProcess daemon;
  std::string busAddress;
};

// gnome-keyring-daemon serving the Secret Service on `busAddress`, with its files under `home`
// (which must exist). A fresh home gets a new login keyring, unlocked, as the default collection;
// a home used before has its keyring unlocked again with the same password. Returns once the
// service answers.
class GnomeKeyring {
 public:
  static std::optional<GnomeKeyring> start(const std::string& home, const std::string& busAddress);
  ServiceProcess& process() { return daemon; }
  void stop() { daemon.stop(); }

 private:
  ServiceProcess daemon;
};

}  // namespace tessavue::testing
