#include "tests/support/pulse_audio_fixture.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tessavue::testing {
namespace {

// The server answers on its socket once it has run its script.
bool answers(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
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
    std::ofstream script(scriptPath);
    script << "load-module module-native-protocol-unix socket=" << socketPath
           << " auth-anonymous=1\n";
    for (const auto& line : scriptLines) script << line << "\n";
    if (!script) return std::nullopt;
  }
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
    if (!fixture.daemon.running()) return std::nullopt;
    if (answers(socketPath)) {
      fixture.address = "unix:" + socketPath;
      return fixture;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

PulseAudioFixture::~PulseAudioFixture() { daemon.stop(); }

}  // namespace tessavue::testing
