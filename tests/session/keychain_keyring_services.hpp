#pragma once

// Services for tests that use a real secret store: a private session bus and a GNOME Keyring
// daemon on it whose files live in a temporary home. The user's own bus and keyring are never
// reached. Both processes are stopped by their process ids, and get SIGTERM should the test
// program die first.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// A private bus for a whole test program: this program, and the tools it starts, use it as their
// session bus. Register one with ::testing::AddGlobalTestEnvironment.
class PrivateBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto started = PrivateSessionBus::start();
    ASSERT_TRUE(started) << "dbus-daemon did not start";
    bus = std::move(*started);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  }
  void TearDown() override { bus.reset(); }

  std::optional<PrivateSessionBus> bus;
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

// Starts a keyring daemon into `keyring`, as `GnomeKeyring::start` does; the test fails when it
// does not start.
inline void startKeyring(std::optional<GnomeKeyring>& keyring, const std::string& home,
                         const std::string& busAddress) {
  auto started = GnomeKeyring::start(home, busAddress);
  ASSERT_TRUE(started) << "gnome-keyring-daemon did not start";
  keyring = std::move(*started);
}
// Stops `keyring` if it runs, and has this process forget its connection to the daemon that just
// went away.
void stopKeyring(std::optional<GnomeKeyring>& keyring);

// Stands in for the desktop's prompter on the private bus: when the keyring begins an unlock
// prompt, it plays the user. With `unlock` the user types the keyring's password (the collection
// is unlocked with it over the keyring's own interface); without, the user dismisses the prompt.
// Either way the prompt itself is then declined, as a prompter that cannot show anything does.
class PromptAnswerer {
 public:
  static std::unique_ptr<PromptAnswerer> start(const std::string& busAddress, bool unlock);
  ~PromptAnswerer();
  PromptAnswerer(const PromptAnswerer&) = delete;
  PromptAnswerer& operator=(const PromptAnswerer&) = delete;

  // How many prompts the keyring began.
  int prompts() const { return asked.load(); }

 private:
  PromptAnswerer(std::string busAddress, bool unlock)
      : address(std::move(busAddress)), unlockWhenAsked(unlock) {}
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer self);
  void answer(GDBusMessage* call);

  std::string address;
  bool unlockWhenAsked;
  GDBusConnection* connection = nullptr;
  guint filterID = 0;
  std::atomic<int> asked{0};
  std::mutex answersLock;
  std::vector<std::thread> answers;
};

}  // namespace tessavue::testing
