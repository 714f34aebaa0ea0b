#pragma once

// The desktop that meeting mode works against, headless and private to one test: PipeWire with
// WirePlumber and its pulse server on a private D-Bus bus, runtime folder and HOME (the sound
// server configuration installs the microphone component), a null sink as the default sink (the
// desktop's speakers), and the camera component serving its sink socket in that runtime folder.
// Every service is stopped by its process id when the desktop is dropped.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/pulse_audio_fixture.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue::testing {

struct MeetingDesktopOptions {
  // Copied into PipeWire's pipewire.conf.d before it starts.
  std::vector<std::string> soundConfiguration;
  // The camera component's program and the folder of trusted team keys it checks feeders with.
  std::string cameraProgram;
  std::string trustedKeys;
};

class MeetingDesktop {
 public:
  static constexpr const char* speakers = "tessavue_test_speakers";

  // Nothing when a service could not be started or did not come up in a bounded wait.
  static std::unique_ptr<MeetingDesktop> start(const MeetingDesktopOptions& options);
  ~MeetingDesktop();
  MeetingDesktop(const MeetingDesktop&) = delete;
  MeetingDesktop& operator=(const MeetingDesktop&) = delete;

  // "NAME=value" entries that put a child into this desktop.
  const std::vector<std::string>& environment() const { return sound->environment(); }
  // Puts this process itself into the desktop, so that the application's objects and the test's
  // own sound and PipeWire clients find its services where a desktop session has them. Dropping
  // the desktop puts back what the process had.
  void enter();
  const std::string& soundServer() const { return sound->server(); }
  const std::string& cameraSocket() const { return socket; }
  bool run(const std::vector<std::string>& argv) const { return sound->run(argv); }
  // Starts a client in this desktop without waiting, e.g. pacat playing `standardInput`.
  std::optional<ServiceProcess> launch(const std::vector<std::string>& argv,
                                       const std::string& standardInput = {}) const;
  // What the camera component logged since the last call, for a failure's message.
  std::string cameraLog();

 private:
  MeetingDesktop() = default;
  std::optional<PipeWirePulseFixture> sound;
  std::optional<ServiceProcess> camera;
  std::string socket;
  // The process's own values of what `enter` changed; nothing where a variable was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

}  // namespace tessavue::testing
