/*
 * Starts sound servers as child processes in a temporary folder and hands back a fixture only once
 * a client can connect to their sockets. Both start functions lay out folders, launch the daemons
 * with an environment pointing into them, then poll with the same socket probe while checking that
 * the process still lives. Any failure returns nothing, and the half-filled fixture's destructor
 * stops what had already been started.
 */
#include "tests/support/pulse_audio_fixture.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace tessavue::testing {
namespace {

// The server answers on its socket once it has run its script.
bool answers(const std::string& socketPath) {
  // A stream connect succeeds as soon as the server listens, since the kernel queues it, so true
  // means "listening" and not "has handled a request". Close-on-exec keeps the probe out of child
  // processes.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and at most size - 1 bytes are copied, so the last byte stays the
  // terminator.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

std::optional<PulseAudioFixture> PulseAudioFixture::start(
    const std::vector<std::string>& scriptLines) {
  PulseAudioFixture fixture;
  fixture.temporary = std::make_unique<TemporaryFolder>();
  const std::filesystem::path root = fixture.temporary->path();
  if (root.empty()) return std::nullopt;
  const auto runtime = root / "runtime";
  const auto home = root / "home";
  std::error_code error;
  std::filesystem::create_directories(runtime / "pulse", error);
  std::filesystem::create_directories(home / ".config", error);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, error);
  const auto socketPath = (root / "native").string();
  const auto scriptPath = root / "server.pa";
  {
    // The inner scope closes the file, and so flushes it, before the daemon reads it.
    std::ofstream script(scriptPath);
    // The protocol module comes first, so the socket can answer while later lines are still to
    // run. A caller that depends on their effect must wait further, as PulseAudioServer::start
    // does.
    script << "load-module module-native-protocol-unix socket=" << socketPath
           << " auth-anonymous=1\n";
    for (const auto& line : scriptLines) script << line << "\n";
    if (!script) return std::nullopt;
  }
  // -n skips the default script so that only -F's runs, --daemonize=no keeps the server the very
  // process that is stopped later, and an idle time of -1 keeps it up without clients.
  auto process = ServiceProcess::start(
      {"pulseaudio", "--daemonize=no", "-n", "-F", scriptPath.string(), "--exit-idle-time=-1",
       "--use-pid-file=no", "--system=no", "--high-priority=no", "--realtime=no",
       "--log-target=stderr", "--log-level=error"},
      {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
       "XDG_CONFIG_HOME=" + (home / ".config").string(),
       "PULSE_RUNTIME_PATH=" + (runtime / "pulse").string(),
       "PULSE_STATE_PATH=" + (home / "state").string()});
  if (!process) return std::nullopt;
  fixture.daemon = std::move(*process);
  // Bounded wait for a service coming up, not a time-out under test.
  for (int attempt = 0; attempt < 200; ++attempt) {
    // A daemon that died, for instance on a failing script line, ends the wait at once instead of
    // after 200 pauses of 25 ms, about 5 s.
    if (!fixture.daemon.running()) return std::nullopt;
    if (answers(socketPath)) {
      fixture.address = "unix:" + socketPath;
      return fixture;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

// Also runs for fixtures that were moved from or given up early, so stop must accept a process
// that was never started.
PulseAudioFixture::~PulseAudioFixture() { daemon.stop(); }

std::optional<PipeWirePulseFixture> PipeWirePulseFixture::start(
    const std::vector<std::string>& configurationFiles) {
  PipeWirePulseFixture fixture;
  fixture.temporary = std::make_unique<TemporaryFolder>();
  const std::filesystem::path root = fixture.temporary->path();
  if (root.empty()) return std::nullopt;
  const auto runtime = root / "runtime";
  const auto home = root / "home";
  const auto config = home / ".config";
  std::error_code error;
  std::filesystem::create_directories(runtime, error);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, error);
  std::filesystem::create_directories(config / "pipewire" / "pipewire.conf.d", error);
  for (const auto& file : configurationFiles) {
    // Only the file name is kept and an existing target is an error, so a/x.conf and b/x.conf
    // together make start fail.
    std::filesystem::copy_file(
        file, config / "pipewire" / "pipewire.conf.d" / std::filesystem::path(file).filename(),
        error);
    if (error) return std::nullopt;
  }
  fixture.bus = DBusDaemon::start();
  if (!fixture.bus) return std::nullopt;
  const std::vector<std::string> environment{"HOME=" + home.string(),
                                             "XDG_RUNTIME_DIR=" + runtime.string(),
                                             "PIPEWIRE_RUNTIME_DIR=" + runtime.string(),
                                             "XDG_CONFIG_HOME=" + config.string(),
                                             "XDG_STATE_HOME=" + (home / "state").string(),
                                             "DBUS_SESSION_BUS_ADDRESS=" + fixture.bus->address(),
                                             "PULSE_RUNTIME_PATH=" + (runtime / "pulse").string()};
  // Bounded waits for services coming up, not time-outs under test.
  const auto waitFor = [](ServiceProcess& process, const std::function<bool()>& ready) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (!process.running()) return false;
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  };
  auto pipewire = ServiceProcess::start({"pipewire"}, environment);
  if (!pipewire) return std::nullopt;
  fixture.pipewire = std::move(*pipewire);
  const auto pipewireSocket = (runtime / "pipewire-0").string();
  // The session manager and the pulse server are clients of this socket, so neither is started
  // before it answers.
  if (!waitFor(fixture.pipewire, [&] { return answers(pipewireSocket); })) return std::nullopt;
  auto manager = ServiceProcess::start({"wireplumber"}, environment);
  if (!manager) return std::nullopt;
  fixture.sessionManager = std::move(*manager);
  auto pulse = ServiceProcess::start({"pipewire-pulse"}, environment);
  if (!pulse) return std::nullopt;
  fixture.pulseServer = std::move(*pulse);
  const auto pulseSocket = (runtime / "pulse" / "native").string();
  // Only the pulse socket is awaited, not WirePlumber, so default sinks may still be unsettled on
  // return; MeetingDesktop::start retries for that reason.
  if (!waitFor(fixture.pulseServer, [&] { return answers(pulseSocket); })) return std::nullopt;
  fixture.address = "unix:" + pulseSocket;
  fixture.variables = environment;
  // Added for clients only; the services above were started without it.
  fixture.variables.push_back("PULSE_SERVER=" + fixture.address);
  return fixture;
}

bool PipeWirePulseFixture::run(const std::vector<std::string>& argv) const {
  auto process = ServiceProcess::start(argv, variables);
  return process && process->wait() == 0;
}

// Stops clients before what they connect to, the reverse of the start order. The bus is empty when
// start failed before launching it.
PipeWirePulseFixture::~PipeWirePulseFixture() {
  pulseServer.stop();
  sessionManager.stop();
  pipewire.stop();
  if (bus) bus->process().stop();
}

}  // namespace tessavue::testing
