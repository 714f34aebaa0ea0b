#include "tests/support/pulse_audio_server.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tessavue::testing {
namespace {

constexpr auto startTimeout = std::chrono::seconds(15);
constexpr auto pollInterval = std::chrono::milliseconds(50);

}  // namespace

std::optional<PulseAudioServer> PulseAudioServer::start(const std::string& sinkName) {
  PulseAudioServer result;
  result.folder = std::make_unique<TemporaryFolder>();
  const std::string root = result.folder->path();
  if (root.empty()) return std::nullopt;
  std::error_code ignored;
  std::filesystem::create_directories(root + "/runtime", ignored);
  std::filesystem::create_directories(root + "/home", ignored);
  const std::string socket = root + "/native";
  {
    std::ofstream script(root + "/default.pa");
    script << "load-module module-null-sink sink_name=" << sinkName << " rate=48000 channels=2\n"
           << "load-module module-native-protocol-unix socket=" << socket << " auth-anonymous=1\n"
           << "set-default-sink " << sinkName << "\n";
  }
  result.serverAddress = "unix:" + socket;
  result.sink = sinkName;

  auto process = ServiceProcess::start(
      {"pulseaudio", "--daemonize=no", "-n", "--file=" + root + "/default.pa",
       "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr", "--log-level=error"},
      {"XDG_RUNTIME_DIR=" + root + "/runtime", "HOME=" + root + "/home",
       "PULSE_RUNTIME_PATH=" + root + "/runtime/pulse", "PULSE_STATE_PATH=" + root + "/state",
       "XDG_CONFIG_HOME=" + root + "/home/.config", "DBUS_SESSION_BUS_ADDRESS=disabled:"});
  if (!process) return std::nullopt;
  result.server = std::move(*process);

  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!result.server.running()) return std::nullopt;
    if (std::filesystem::exists(socket) && result.run({"pactl", "info"})) return result;
    std::this_thread::sleep_for(pollInterval);
  }
  return std::nullopt;
}

std::vector<std::string> PulseAudioServer::clientEnvironment() const {
  const std::string root = folder->path();
  return {"PULSE_SERVER=" + serverAddress, "PULSE_RUNTIME_PATH=" + root + "/runtime/pulse",
          "HOME=" + root + "/home", "XDG_CONFIG_HOME=" + root + "/home/.config"};
}

std::optional<ServiceProcess> PulseAudioServer::launch(const std::vector<std::string>& argv,
                                                       const std::string& standardInput) const {
  return ServiceProcess::start(argv, clientEnvironment(), std::nullopt, standardInput);
}

bool PulseAudioServer::run(const std::vector<std::string>& argv) const {
  auto process = launch(argv);
  return process && process->wait(std::chrono::duration<double>(startTimeout).count()) == 0;
}

}  // namespace tessavue::testing
