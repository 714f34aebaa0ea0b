#pragma once

// Playback into the virtual microphone through libpulse (PulseAudio, or PipeWire's pulse server).
// The microphone component makes the sound server publish the source
// "com.tessavue.microphone.device" as the monitor of a feed sink, "com.tessavue.microphone.feed";
// a playback stream into that sink is what the source's listeners hear.
//
// How the playback-unit steps map onto libpulse:
//   create unit      a connected context (the sound server is reachable)
//   enable output    nothing to do: a playback stream only plays
//   disable input    nothing to do: a playback stream never captures
//   select device    the source is still the one found, and its feed sink exists: it becomes the
//                    stream's target
//   set format       the 48 kHz mono float32 sample spec, checked by pa_sample_spec_valid
//   connect feed     the render callback that the stream's write callback calls
//   initialize       pa_stream_new and pa_stream_connect_playback (corked) until it is ready
//   start            pa_stream_cork(0)
//   stop             pa_stream_cork(1); uninitialize: pa_stream_disconnect
// The write callback runs on libpulse's threaded-mainloop thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/microphone_output.hpp"

namespace tessavue {

class PulseMicrophoneOutput final : public platform::MicrophoneOutput {
 public:
  // The sink the microphone component creates; the source listens to its monitor.
  static constexpr const char* feedSinkName = "com.tessavue.microphone.feed";

  struct Options {
    // A server address as PULSE_SERVER takes it; none for the session's own server.
    std::optional<std::string> server;
    // Copies of the microphone component in the user's sound-server configuration. When the
    // device is missing but one of these exists, the component's two modules are loaded into the
    // running server (once per connection), so the device appears without a restart.
    std::vector<std::filesystem::path> installedComponentFiles;
  };

  // The places the installation guide tells the user to copy the component to.
  static std::vector<std::filesystem::path> defaultInstalledComponentFiles();

  explicit PulseMicrophoneOutput(Options options);
  ~PulseMicrophoneOutput() override;

  std::uint32_t findDevice(std::string_view uniqueID) override;
  bool hasOutputComponent() override;
  int createUnit(std::unique_ptr<platform::MicrophoneUnit>& unit) override;

  struct Connection;

 private:
  std::shared_ptr<Connection> connect();
  void loadInstalledComponent(Connection& connection);

  Options options;
  std::shared_ptr<Connection> connection;
};

}  // namespace tessavue
