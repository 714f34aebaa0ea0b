/*
 * Wraps the PulseAudio fixture with a default null sink and client tools. Start polls with the
 * same run that tests use later, and run is launch plus a bounded wait.
 */
#include "tests/support/pulse_audio_server.hpp"

#include <chrono>
#include <thread>

namespace tessavue::testing {
namespace {

// Bounds both the start-up polling and each single tool that run waits for.
constexpr auto startTimeout = std::chrono::seconds(15);
constexpr auto pollInterval = std::chrono::milliseconds(50);

}  // namespace

std::optional<PulseAudioServer> PulseAudioServer::start(const std::string& sinkName) {
  auto fixture = PulseAudioFixture::start(
      {"load-module module-null-sink sink_name=" + sinkName + " rate=48000 channels=2",
       "set-default-sink " + sinkName});
  if (!fixture) return std::nullopt;
  PulseAudioServer result;
  // The fixture has no public default constructor; holding it by pointer lets an empty result
  // exist first.
  result.fixture = std::make_unique<PulseAudioFixture>(std::move(*fixture));
  result.sink = sinkName;
  // The socket answers before the server has run the rest of its script.
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!result.fixture->process().running()) return std::nullopt;
    // A reply needs the server's main loop, which it enters after its script, so the sink exists
    // by then.
    if (result.run({"pactl", "info"})) return result;
    std::this_thread::sleep_for(pollInterval);
  }
  return std::nullopt;
}

std::vector<std::string> PulseAudioServer::clientEnvironment() const {
  // These paths must match the folders PulseAudioFixture::start creates.
  const std::string root = fixture->folder();
  return {"PULSE_SERVER=" + fixture->server(), "PULSE_RUNTIME_PATH=" + root + "/runtime/pulse",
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
