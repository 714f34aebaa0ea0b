#pragma once

// A private, headless PulseAudio for one test: its own runtime folder, home and socket, no
// session script beyond what the test asks for, stopped by its process id when dropped.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/service_process.hpp"

namespace tessavue::testing {

class PulseAudioFixture {
 public:
  // Starts the server with the native protocol on a private socket, then `scriptLines` (server
  // script commands such as "load-module ..." or ".include /path"). None when PulseAudio cannot
  // be started or does not answer within a few seconds.
  static std::optional<PulseAudioFixture> start(const std::vector<std::string>& scriptLines = {});

  PulseAudioFixture(PulseAudioFixture&&) noexcept = default;
  PulseAudioFixture& operator=(PulseAudioFixture&&) noexcept = default;
  ~PulseAudioFixture();

  // As PULSE_SERVER and libpulse's connect take it: "unix:/…/native".
  const std::string& server() const { return address; }
  // A folder private to this server, for the test's own files.
  const std::string& folder() const { return temporary->path(); }
  ServiceProcess& process() { return daemon; }

 private:
  PulseAudioFixture() = default;

  std::unique_ptr<TemporaryFolder> temporary;
  ServiceProcess daemon;
  std::string address;
};

// A private PipeWire with WirePlumber and PipeWire's pulse server on a private D-Bus bus: the
// sound stack of current desktops. `configurationFiles` are copied into its
// pipewire.conf.d before it starts, as a user installs a component.
class PipeWirePulseFixture {
 public:
  static std::optional<PipeWirePulseFixture> start(
      const std::vector<std::string>& configurationFiles = {});

  PipeWirePulseFixture(PipeWirePulseFixture&&) noexcept = default;
  PipeWirePulseFixture& operator=(PipeWirePulseFixture&&) noexcept = default;
  ~PipeWirePulseFixture();

  const std::string& server() const { return address; }  // "unix:/…/pulse/native"
  // "NAME=value" entries that put a client into this session (runtime folder, HOME, bus and
  // sound server).
  const std::vector<std::string>& environment() const { return variables; }
  // Runs a client tool (pactl, pacat, ...) in this session and waits for it; true when it exits
  // with status 0.
  bool run(const std::vector<std::string>& argv) const;

 private:
  PipeWirePulseFixture() = default;

  std::unique_ptr<TemporaryFolder> temporary;
  std::optional<DBusDaemon> bus;
  ServiceProcess pipewire;
  ServiceProcess sessionManager;
  ServiceProcess pulseServer;
  std::string address;
  std::vector<std::string> variables;
};

}  // namespace tessavue::testing
