#pragma once

// Playback into the virtual microphone: the sound server publishes the microphone as a source fed
// by a sink of its own (the installed microphone component), and the application plays the
// phone's samples into that sink. The steps mirror how a playback unit is set up, one call per
// step, each returning a status: 0 for success, anything else names the failure (the sound
// server's error code where one applies). Main thread only, except the render callback.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace tessavue::platform {

// One buffer of a playback cycle, as the sound server hands it over.
struct MicrophoneBuffer {
  void* data = nullptr;
  std::size_t byteSize = 0;
};

struct MicrophoneStreamFormat {
  std::uint32_t sampleRate = 48000;
  std::uint32_t channels = 1;
  std::uint32_t bitsPerChannel = 32;  // packed float
  friend bool operator==(const MicrophoneStreamFormat&, const MicrophoneStreamFormat&) = default;
};

// Fills one playback cycle of `frames` frames; called on the sound server's playback thread.
using MicrophoneRenderCallback =
    std::function<void(std::uint32_t frames, std::span<MicrophoneBuffer> buffers)>;

// One playback stream into the microphone. Dropping it disposes of it.
class MicrophoneUnit {
 public:
  virtual ~MicrophoneUnit() = default;
  virtual int enableOutput() = 0;
  virtual int disableInput() = 0;
  virtual int selectDevice(std::uint32_t device) = 0;
  virtual int setFormat(const MicrophoneStreamFormat& format) = 0;
  virtual int setRenderCallback(MicrophoneRenderCallback callback) = 0;
  virtual int initialize() = 0;
  virtual int start() = 0;
  virtual void stop() = 0;
  virtual void uninitialize() = 0;
};

class MicrophoneOutput {
 public:
  virtual ~MicrophoneOutput() = default;
  // Called on any thread when `findDevice` may now give another answer (the sound server
  // reported a source coming or going); set before the first `findDevice`.
  std::function<void()> onDevicesChanged;
  // The device whose unique identifier is `uniqueID`, or 0. A reinstalled device gets a new id.
  virtual std::uint32_t findDevice(std::string_view uniqueID) = 0;
  // Whether playback is possible at all (a sound server is reachable).
  virtual bool hasOutputComponent() = 0;
  // 0 and a unit, or a non-zero status.
  virtual int createUnit(std::unique_ptr<MicrophoneUnit>& unit) = 0;
};

}  // namespace tessavue::platform
