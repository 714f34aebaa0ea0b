#include "tests/program/program_desktop.hpp"

#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <regex>
#include <thread>

#include "app/session/keychain_trust_store.hpp"
#include "common/base64.hpp"
#include "platform/x11_display.hpp"

// Last: Xlib's macros (Status, Bool, None) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tessavue::testing {

bool waitFor(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool isViewable(Display* display, unsigned long window) {
  XWindowAttributes attributes{};
  return window != 0 && XGetWindowAttributes(display, window, &attributes) &&
         attributes.map_state == IsViewable;
}

std::string classOf(Display* display, unsigned long window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return {};
  std::string name = hint.res_class ? hint.res_class : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return name;
}

namespace {

// Xvfb, the bus and the keyring start in well under a second; a loaded machine running the
// sanitizer build and other tests at once needs far more.
constexpr double trayHostSeconds = 15.0;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
constexpr bool addressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool addressSanitizer = false;
#endif

bool trayManagerPresent(const std::string& displayName) {
  auto connection = X11Connection::open(displayName);
  if (!connection) return false;
  Display* display = connection->get();
  const Atom selection = XInternAtom(
      display, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display))).c_str(), False);
  return XGetSelectionOwner(display, selection) != None;
}

}  // namespace

std::unique_ptr<ProgramDesktop> ProgramDesktop::start(const std::string& screen,
                                                      std::string& failure) {
  std::unique_ptr<ProgramDesktop> desktop(new ProgramDesktop);
  if (desktop->folder.path().empty()) {
    failure = "no temporary folder";
    return nullptr;
  }
  desktop->xvfb = XvfbServer::start(screen);
  if (!desktop->xvfb) {
    failure = "Xvfb did not start";
    return nullptr;
  }
  desktop->bus = PrivateSessionBus::start();
  if (!desktop->bus) {
    failure = "dbus-daemon did not start";
    return nullptr;
  }
  desktop->keyring = GnomeKeyring::start(desktop->home(), desktop->bus->address());
  if (!desktop->keyring) {
    failure = "gnome-keyring-daemon did not start";
    return nullptr;
  }
  // The tray host first, so the program finds a tray the moment it shows its icon.
  desktop->trayHost = ServiceProcess::start({"trayer"}, desktop->programEnvironment());
  if (!desktop->trayHost) {
    failure = "trayer did not start";
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(trayHostSeconds * 1000));
  while (!trayManagerPresent(desktop->display())) {
    if (!desktop->trayHost->running() || std::chrono::steady_clock::now() > deadline) {
      failure = "trayer did not take the tray selection";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return desktop;
}

ProgramDesktop::~ProgramDesktop() {
  if (trayHost) trayHost->stop();
  if (keyring) keyring->stop();
  if (bus) bus->process().stop();
  if (xvfb) xvfb->process().stop();
}

bool ProgramDesktop::remember(const TrustedDevice& device, std::string& failure) {
  // The store talks to the Secret Service of this process's session bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  bool saved = false;
  try {
    KeychainTrustStore(KeychainTrustStore::defaultService).save(device);
    saved = true;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // The shared bus connection would end this process (SIGTERM) when the private bus stops; it is
  // not needed any more.
  secret_service_disconnect();
  GError* error = nullptr;
  if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    g_object_unref(connection);
  } else {
    g_error_free(error);
  }
  return saved;
}

std::vector<std::string> ProgramDesktop::programEnvironment() const {
  const std::string& folder = home();
  std::vector<std::string> environment = {
      "HOME=" + folder,
      "XDG_DATA_HOME=" + folder + "/data",
      "XDG_CONFIG_HOME=" + folder + "/config",
      "XDG_CACHE_HOME=" + folder + "/cache",
      "XDG_RUNTIME_DIR=" + folder + "/runtime",
      "DBUS_SESSION_BUS_ADDRESS=" + bus->address(),
      // A bus that does not exist: sleep and wake go unwatched rather than reaching the machine's.
      "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder + "/no-system-bus",
      "DISPLAY=" + display(),
      "QT_QPA_PLATFORM=xcb",
      "LANG=C.UTF-8",
  };
  // Mesa's software GL driver, which Qt Quick uses on Xvfb, is unloaded at exit with memory its
  // globals still held: the leak checker then reports it, from a module it can no longer name.
  // Under the sanitizers the window is drawn by Qt Quick's own software renderer instead.
  if (addressSanitizer) environment.emplace_back("QT_QUICK_BACKEND=software");
  // The tools the program and the tray host may look for, and the sanitizers' settings as the
  // test got them.
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name))
      environment.push_back(name + ("=" + std::string(value)));
  }
  return environment;
}

std::unique_ptr<ProgramProcess> ProgramProcess::start(const ProgramDesktop& desktop,
                                                      double listenSeconds, std::string& failure) {
  // `env -i` makes the environment exactly ours; it runs the program in its own place, so the
  // process id is the program's.
  std::vector<std::string> argv = {"env", "-i"};
  for (auto& entry : desktop.programEnvironment()) argv.push_back(entry);
  for (const char* argument : {TESSAVUE_PROGRAM_PATH, "--port", "0", "--no-advertise"}) {
    argv.emplace_back(argument);
  }
  constexpr int standardError = 2;
  auto started = ServiceProcess::start(argv, {}, standardError);
  if (!started) {
    failure = "the program could not be started";
    return nullptr;
  }
  std::unique_ptr<ProgramProcess> program(new ProgramProcess);
  program->process = std::move(*started);

  static const std::regex listening(R"(^Listening on port ([0-9]+)$)");
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(listenSeconds * 1000));
  while (std::chrono::steady_clock::now() < deadline && program->process.running()) {
    const auto line = program->process.readLine(0.05);
    if (!line) continue;
    program->transcript += *line + "\n";
    std::smatch found;
    if (std::regex_match(*line, found, listening)) {
      const unsigned long port = std::stoul(found[1].str());
      if (port == 0 || port > 65535) break;
      program->listeningPort = static_cast<std::uint16_t>(port);
      return program;
    }
  }
  program->readWaiting(0.2);
  failure = "the program did not say it listens; it printed:\n" + program->transcript;
  return nullptr;
}

ProgramProcess::~ProgramProcess() {
  if (process.running()) kill(process.pid(), SIGKILL);
  process.stop();
}

void ProgramProcess::terminate() {
  if (process.running()) kill(process.pid(), SIGTERM);
}

void ProgramProcess::readWaiting(double seconds) {
  while (auto line = process.readLine(seconds)) transcript += *line + "\n";
}

std::optional<int> ProgramProcess::waitForExit(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (true) {
    readWaiting();
    if (const auto status = process.waitForExit(0.01)) {
      readWaiting();
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
}

const std::string& ProgramProcess::printed() {
  readWaiting();
  return transcript;
}

std::unique_ptr<phone::PhoneClient> resumeRememberedPhone(std::uint16_t port,
                                                          const TrustedDevice& device,
                                                          std::string& failure) {
  auto client = phone::PhoneClient::connect(port);
  if (!client) {
    failure = "the phone could not connect";
    return nullptr;
  }
  const auto challenge = client->beginHandshake(device.name, device.id);
  if (!challenge || challenge->value("type", "") != "trustChallenge" ||
      challenge->value("trustedId", "") != base64Encode(device.id)) {
    failure = "no trustChallenge for the remembered phone: " +
              (challenge ? challenge->dump() : std::string("the host ended the handshake"));
    return nullptr;
  }
  if (!client->resume(*challenge, device.secret.view())) {
    failure = "the host's proof does not match the remembered secret";
    return nullptr;
  }
  const auto approved = client->receiveSealedJSON(10.0);
  if (!approved || approved->value("type", "") != "approved") {
    failure = "no \"approved\" after the proof";
    return nullptr;
  }
  return client;
}

unsigned long findTopLevelWindow(Display* display, const std::string& name,
                                 const std::string& windowClass) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* title = nullptr;
    const bool named = XFetchName(display, children[i], &title) && title && name == title;
    if (title) XFree(title);
    if (!named) continue;
    XClassHint hint{};
    if (XGetClassHint(display, children[i], &hint)) {
      if (hint.res_class && windowClass == hint.res_class) found = children[i];
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
  }
  if (children) XFree(children);
  return found;
}

unsigned long waitForMainWindow(Display* display, double seconds) {
  Window window = 0;
  const bool shown = waitFor(
      [&] {
        window = findTopLevelWindow(display, "Quenby Arc", "tessavue");
        return isViewable(display, window);
      },
      seconds);
  return shown ? window : 0;
}

}  // namespace tessavue::testing
