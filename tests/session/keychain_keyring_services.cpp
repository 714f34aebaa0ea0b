/*
 * Runs a private session bus and a gnome-keyring daemon as child processes, and takes the place of
 * the desktop's password prompter on that bus. The bus comes first, because the keyring and the
 * prompter both need its address. The keyring counts as started once it names a default
 * collection, not merely when its process runs. The prompter declines every call, but can first
 * unlock the default collection over D-Bus, which looks to the caller as if a user had typed the
 * password. Connections are opened per use from the bus address, so GLib's shared session-bus
 * connection stays out of it.
 */
#include "tests/session/keychain_keyring_services.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace tessavue::testing {
namespace {

// Used both to create the login keyring and to unlock it later, so the two uses must stay the same
// value.
constexpr const char* keyringPassword = "keyring test password";

// Service processes get SIGTERM when the test program dies, even when it crashes before it could
// stop them.
std::vector<std::string> endingWithUs(std::vector<std::string> argv) {
  // setpriv sets the parent-death signal and then executes the rest in the same process. The "--"
  // ends its own options, so that a daemon's options such as --nofork are not read as setpriv's.
  argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "TERM", "--"});
  return argv;
}

// A connection of its own to the bus at `busAddress`; null when it cannot be made.
GDBusConnection* connectTo(const std::string& busAddress) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return connection;
}

// Whether the Secret Service on `connection` names a default collection yet.
bool hasDefaultCollection(GDBusConnection* connection) {
  GError* error = nullptr;
  // Without auto-start the question cannot make the bus launch another Secret Service. Until the
  // daemon owns the name the call fails, which counts as "not yet".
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
  // ReadAlias answers "/" when no collection has the alias. The path points into the reply, so it
  // is compared before the reply is released.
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
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the daemon reads it.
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
  // The first descriptor after the standard three, so the address does not mix with the daemon's
  // ordinary output.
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
  // Passing an error code keeps create_directories from throwing; a folder that already exists is
  // no error.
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
  GDBusConnection* connection = connectTo(busAddress);
  if (connection == nullptr) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool ready = false;
  // Ends on the first of three events: a default collection, the daemon's exit, or the deadline.
  // One question may itself take up to a second, so the wait can run slightly past 15 seconds.
  while (keyring.daemon.running() && std::chrono::steady_clock::now() < deadline) {
    if ((ready = hasDefaultCollection(connection))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  if (!ready) return std::nullopt;
  return keyring;
}

// Dropping libsecret's cached service proxy afterwards makes the next libsecret call connect
// afresh instead of using the stopped daemon's. This happens even when `keyring` is empty.
void stopKeyring(std::optional<GnomeKeyring>& keyring) {
  if (keyring) keyring->stop();
  keyring.reset();
  secret_service_disconnect();
}

namespace {

constexpr const char* prompterName = "org.gnome.keyring.SystemPrompter";

// Returns null on any failure, with the error discarded; otherwise the caller must unref the
// reply. Floating `arguments` are consumed by the call.
GVariant* callSecrets(GDBusConnection* connection, const char* interface, const char* method,
                      GVariant* arguments) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method,
      arguments, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return reply;
}

// Unlocks the default collection with the keyring's password, as the user's answer would.
void unlockDefaultWithPassword(const std::string& busAddress) {
  GDBusConnection* connection = connectTo(busAddress);
  if (connection == nullptr) return;
  if (GVariant* alias = callSecrets(connection, "org.freedesktop.Secret.Service", "ReadAlias",
                                    g_variant_new("(s)", "default"))) {
    const gchar* collection = nullptr;
    g_variant_get(alias, "(&o)", &collection);
    // The "plain" algorithm negotiates no encryption, so its input is an empty string and the
    // password can be sent as bare bytes.
    if (GVariant* session = callSecrets(connection, "org.freedesktop.Secret.Service", "OpenSession",
                                        g_variant_new("(sv)", "plain", g_variant_new_string("")))) {
      GVariant* output = nullptr;
      const gchar* sessionPath = nullptr;
      // `output` is a new reference to release, while `sessionPath` is borrowed from `session`,
      // which must therefore outlive its use below.
      g_variant_get(session, "(v&o)", &output, &sessionPath);
      const std::string password = keyringPassword;
      // The Secret Service's secret structure: session, algorithm parameters (empty for "plain"),
      // value and content type. It is floating, and the "@" in the call's format hands it over.
      GVariant* secret = g_variant_new(
          "(o@ay@ays)", sessionPath, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
          "text/plain");
      if (GVariant* done = callSecrets(
              connection, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
              "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection, secret))) {
        g_variant_unref(done);
      }
      g_variant_unref(output);
      g_variant_unref(session);
    }
    g_variant_unref(alias);
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

}  // namespace

std::unique_ptr<PromptAnswerer> PromptAnswerer::start(const std::string& busAddress, bool unlock) {
  std::unique_ptr<PromptAnswerer> answerer(new PromptAnswerer(busAddress, unlock));
  answerer->connection = connectTo(busAddress);
  if (answerer->connection == nullptr) return nullptr;
  // The filter is in place before the name is requested, so no call to the prompter can arrive
  // unanswered in between.
  answerer->filterID = g_dbus_connection_add_filter(answerer->connection, &PromptAnswerer::filter,
                                                    answerer.get(), nullptr);
  GError* error = nullptr;
  // 4: do not queue behind another owner.
  GVariant* reply = g_dbus_connection_call_sync(
      answerer->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", prompterName, 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    g_error_free(error);
    return nullptr;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  if (result != 1) return nullptr;  // not the primary owner
  return answerer;
}

PromptAnswerer::~PromptAnswerer() {
  if (connection != nullptr && filterID != 0) g_dbus_connection_remove_filter(connection, filterID);
  {
    // Answers send their replies on `connection`, so their threads must finish before it is closed
    // below.
    std::lock_guard guard(answersLock);
    for (auto& thread : answers) thread.join();
  }
  if (connection != nullptr) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
}

// Runs on the connection's worker thread: every call to the prompter is answered by `answer`.
GDBusMessage* PromptAnswerer::filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                     gpointer self) {
  // Filters see outgoing messages too; whatever is not an incoming call to the prompter goes on
  // unchanged.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_interface(message), "org.gnome.keyring.internal.Prompter") !=
          0) {
    return message;
  }
  // The filter owns `message`; the answer takes that reference over and drops it.
  auto* answerer = static_cast<PromptAnswerer*>(self);
  std::lock_guard guard(answerer->answersLock);
  // GDBus has one worker thread for all connections. Unlocking makes blocking calls whose replies
  // need that thread, so doing it here would stall them.
  answerer->answers.emplace_back([answerer, message] { answerer->answer(message); });
  // Null ends the message's processing, so GDBus does not send a reply of its own.
  return nullptr;
}

void PromptAnswerer::answer(GDBusMessage* call) {
  if (g_strcmp0(g_dbus_message_get_member(call), "BeginPrompting") == 0) {
    ++asked;
    // Finishes before the reply is sent, so when the unlock succeeds the collection is already
    // open as the caller learns that the prompt was declined.
    if (unlockWhenAsked) unlockDefaultWithPassword(address);
  }
  GDBusMessage* reply =
      g_dbus_message_new_method_error(call, "org.gnome.keyring.Prompter.Declined", "declined");
  g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
  // Sending does not take over our reference to the reply.
  g_object_unref(reply);
  g_object_unref(call);
}

}  // namespace tessavue::testing
