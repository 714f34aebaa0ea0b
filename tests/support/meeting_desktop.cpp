#include "tests/support/meeting_desktop.hpp"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tessavue::testing {
namespace {

// The component's log comes back on its standard error.
constexpr int cameraLogFd = 2;

std::string valueOf(const std::vector<std::string>& environment, const std::string& name) {
  for (const auto& entry : environment) {
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  }
  return {};
}

}  // namespace

std::unique_ptr<MeetingDesktop> MeetingDesktop::start(const MeetingDesktopOptions& options) {
  std::unique_ptr<MeetingDesktop> desktop(new MeetingDesktop());
  desktop->sound = PipeWirePulseFixture::start(options.soundConfiguration);
  if (!desktop->sound) return nullptr;

  // The session manager publishes new sinks a moment after the pulse server made them, and a
  // default named before that is not yet in force: bounded retries until the server reports the
  // speakers as its default sink.
  if (!desktop->run({"pactl", "load-module", "module-null-sink",
                     std::string("sink_name=") + speakers, "rate=48000", "channels=2"})) {
    return nullptr;
  }
  const std::string isDefaultSink =
      std::string("[ \"$(pactl get-default-sink)\" = ") + speakers + " ]";
  bool isDefault = false;
  for (int attempt = 0; attempt < 200 && !isDefault; ++attempt) {
    isDefault = desktop->run({"pactl", "set-default-sink", speakers}) &&
                desktop->run({"sh", "-c", isDefaultSink});
    if (!isDefault) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!isDefault) return nullptr;

  desktop->socket =
      valueOf(desktop->environment(), "XDG_RUNTIME_DIR") + "/tessavue-camera/sink.socket";
  desktop->camera = ServiceProcess::start(
      {options.cameraProgram, "--socket", desktop->socket, "--trusted-keys", options.trustedKeys},
      desktop->environment(), cameraLogFd);
  if (!desktop->camera) return nullptr;
  while (auto line = desktop->camera->readLine(15.0)) {
    if (line->find("tessavue-camera: serving") != std::string::npos) return desktop;
  }
  return nullptr;
}

MeetingDesktop::~MeetingDesktop() {
  // The camera is a client of the sound session: it goes first.
  if (camera) camera->stop();
  sound.reset();
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void MeetingDesktop::enter() {
  const auto save = [this](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  };
  for (const auto& variable : environment()) {
    const auto equals = variable.find('=');
    const auto name = variable.substr(0, equals);
    save(name);
    ::setenv(name.c_str(), variable.substr(equals + 1).c_str(), 1);
  }
  // The application finds the camera's socket in the runtime folder unless this names another.
  save("TESSAVUE_CAMERA_SOCKET");
  ::unsetenv("TESSAVUE_CAMERA_SOCKET");
}

std::optional<ServiceProcess> MeetingDesktop::launch(const std::vector<std::string>& argv,
                                                     const std::string& standardInput) const {
  return ServiceProcess::start(argv, environment(), std::nullopt, standardInput);
}

std::string MeetingDesktop::cameraLog() {
  std::string log;
  while (camera) {
    auto line = camera->readLine(0.05);
    if (!line) break;
    log += *line + "\n";
  }
  return log;
}

}  // namespace tessavue::testing
