#include "tests/session/keychain_keyring_services.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace tessavue::testing {
namespace {

constexpr const char* keyringPassword = "keyring test password";

// Service processes get SIGTERM when the test program dies, even when it crashes before it could
// stop them.
std::vector<std::string> endingWithUs(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "TERM", "--"});
  return argv;
}

// Whether the Secret Service on `connection` names a default collection yet.
bool hasDefaultCollection(GDBusConnection* connection) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  if (reply == nullptr) {
    g_error_free(error);
    return false;
  }
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  const bool found = std::string(path) != "/";
  g_variant_unref(reply);
  return found;
}

}  // namespace

std::optional<PrivateSessionBus> PrivateSessionBus::start() {
  PrivateSessionBus bus;
  bus.folder = std::make_unique<TemporaryFolder>();
  if (bus.folder->path().empty()) return std::nullopt;
  const std::string config = bus.folder->path() + "/bus.conf";
  std::ofstream(config) << "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:dir=" +
                               bus.folder->path() +
                               "</listen>\n"
                               "  <auth>EXTERNAL</auth>\n"
                               "  <policy context=\"default\">\n"
                               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                               "    <allow eavesdrop=\"true\"/>\n"
                               "    <allow own=\"*\"/>\n"
                               "  </policy>\n"
                               "</busconfig>\n";
  constexpr int addressFd = 3;
  auto process = ServiceProcess::start(
      endingWithUs({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                    "--print-address=" + std::to_string(addressFd)}),
      {}, addressFd);
  if (!process) return std::nullopt;
  const auto line = process->readLine(15.0);
  if (!line || line->empty()) return std::nullopt;
  bus.busAddress = *line;
  bus.daemon = std::move(*process);
  return bus;
}

std::optional<GnomeKeyring> GnomeKeyring::start(const std::string& home,
                                                const std::string& busAddress) {
  const std::string runtime = home + "/runtime";
  std::error_code ignored;
  std::filesystem::create_directories(home + "/data", ignored);
  std::filesystem::create_directories(runtime, ignored);
  chmod(runtime.c_str(), 0700);
  // --unlock reads the login keyring's password from standard input (and creates the keyring).
  // GNOME_KEYRING_CONTROL keeps it from finding and talking to a daemon of the user's session.
  auto process = ServiceProcess::start(
      endingWithUs({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"}),
      {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "XDG_CONFIG_HOME=" + home + "/config",
       "XDG_CACHE_HOME=" + home + "/cache", "XDG_RUNTIME_DIR=" + runtime,
       "GNOME_KEYRING_CONTROL=" + runtime + "/keyring", "DBUS_SESSION_BUS_ADDRESS=" + busAddress},
      std::nullopt, keyringPassword);
  if (!process) return std::nullopt;
  GnomeKeyring keyring;
  keyring.daemon = std::move(*process);

  // A connection of its own, so the program's shared session-bus connection is left alone.
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool ready = false;
  while (keyring.daemon.running() && std::chrono::steady_clock::now() < deadline) {
    if ((ready = hasDefaultCollection(connection))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  if (!ready) return std::nullopt;
  return keyring;
}

}  // namespace tessavue::testing
