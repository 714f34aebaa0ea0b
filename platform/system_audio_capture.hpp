#pragma once

// Capture of everything the desktop plays and its conversion to the phone's sound format. The
// Linux backends are libpulse (PulseAudio or pipewire-pulse), recording the default sink's monitor,
// and libswresample.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/bytes.hpp"

namespace tessavue {

enum class AudioSampleType { s16, s32, float32 };

// Interleaved samples in the machine's byte order.
struct AudioFormat {
  AudioSampleType sampleType = AudioSampleType::float32;
  double sampleRate = 48000;
  int channels = 2;

  std::size_t bytesPerFrame() const {
    return static_cast<std::size_t>(channels) * (sampleType == AudioSampleType::s16 ? 2 : 4);
  }
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// One buffer of captured sound.
struct CapturedAudio {
  AudioFormat format;
  Bytes samples;                // whole frames, interleaved
  std::int64_t frames = 0;      // samples.size() / format.bytesPerFrame()
  double presentationTime = 0;  // of the first frame, seconds on the capture's own clock
};

class SystemAudioError : public std::runtime_error {
 public:
  enum class Kind {
    unavailable,  // no sound server, or it has no default sink
    refusedSink,  // the default sink is one the caller refused
    failed,       // the server refused the recording
  };
  SystemAudioError(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
  Kind kind;
};

class SystemAudioCapture {
 public:
  using AudioHandler = std::function<void(CapturedAudio audio)>;
  using StopHandler = std::function<void()>;
  virtual ~SystemAudioCapture() = default;
  // Starts recording the default sink's monitor, and follows the default to whichever sink takes
  // its place (with the clock of `presentationTime` going on); waits a bounded time for the server
  // and throws SystemAudioError when it cannot. `onAudio` gets buffers of at most
  // `maximumBufferFrames` frames and `onStopped` the end of a recording that stopped by itself with
  // no sink to follow, both on the backend's own thread.
  virtual void start(AudioHandler onAudio, StopHandler onStopped) = 0;
  // Ends the recording; no handler runs once it returns. Never call it from a handler.
  virtual void stop() = 0;

  static constexpr std::int64_t maximumBufferFrames = 960;
};

// Recording refuses a default sink whose name starts with `refusedSinkPrefix` (the feed of our own
// virtual microphone, which must never be played back to the phone); when such a sink becomes the
// default later, the sink recorded so far goes on being recorded.
std::unique_ptr<SystemAudioCapture> makeSystemAudioCapture(std::string refusedSinkPrefix);

// Whether the sound server answers and has a default sink: what allowing the desktop's sound to
// be recorded amounts to here.
bool systemAudioRecordingAvailable();

// Converts one source format to 48,000 Hz stereo signed 16-bit, keeping the resampler's state
// from one buffer to the next.
class AudioConverter {
 public:
  virtual ~AudioConverter() = default;
  // The converted frames of `input` (whole frames of the source format), at most `capacityFrames`
  // of them, interleaved; nothing when conversion fails.
  virtual std::optional<Bytes> convert(ByteView input, std::int64_t frames,
                                       std::int64_t capacityFrames) = 0;
};

// Null when the library refuses the source format.
std::unique_ptr<AudioConverter> makeAudioConverter(const AudioFormat& source);

}  // namespace tessavue
