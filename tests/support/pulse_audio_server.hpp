#pragma once

// A private PulseAudio server for tests with one null sink as the default sink, and the client
// environment and tools to reach it: the headless server of PulseAudioFixture, stopped by its
// process id when dropped.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pulse_audio_fixture.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue::testing {

class PulseAudioServer {
 public:
  // Starts the server with a 48 kHz stereo null sink named `sinkName` and waits until it answers.
  static std::optional<PulseAudioServer> start(const std::string& sinkName = "tessavue_test_sink");

  // For PULSE_SERVER: "unix:<socket>".
  const std::string& address() const { return fixture->server(); }
  const std::string& sinkName() const { return sink; }
  // What a client of this server needs in its environment ("NAME=value").
  std::vector<std::string> clientEnvironment() const;
  // Runs a PulseAudio client tool (pactl, pacat, ...) against this server and waits for it; true
  // when it exits with status 0.
  bool run(const std::vector<std::string>& argv) const;
  // Starts one without waiting, e.g. pacat playing `standardInput`.
  std::optional<ServiceProcess> launch(const std::vector<std::string>& argv,
                                       const std::string& standardInput = {}) const;
  ServiceProcess& process() { return fixture->process(); }

 private:
  std::unique_ptr<PulseAudioFixture> fixture;
  std::string sink;
};

}  // namespace tessavue::testing
