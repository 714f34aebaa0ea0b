#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "platform/system_audio_capture.hpp"

namespace tessavue {
namespace {

// A local sound server answers within milliseconds; one that does not is treated as absent
// rather than holding the caller.
constexpr pa_usec_t serverTimeout = 5 * PA_USEC_PER_SEC;
// Small fragments keep the phone's sound close to the picture.
constexpr pa_usec_t fragmentDuration = 10 * PA_USEC_PER_MSEC;
constexpr const char* applicationName = "Tessavue";
constexpr const char* streamName = "Computer sound";
// Surround sinks are recorded as stereo: the server downmixes by the sink's own channel positions,
// which the converter's default layouts would guess wrong.
constexpr std::uint8_t maximumChannels = 2;

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The threaded main loop with one context, connected on construction; everything here runs with
// the loop's lock held unless said otherwise.
class PulseConnection {
 public:
  PulseConnection() {
    loop = pa_threaded_mainloop_new();
    if (!loop) throw SystemAudioError(SystemAudioError::Kind::unavailable, "no sound main loop");
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), applicationName);
    if (!context) {
      pa_threaded_mainloop_free(loop);
      throw SystemAudioError(SystemAudioError::Kind::unavailable, "no sound context");
    }
    pa_context_set_state_callback(context, &PulseConnection::signal, this);
    if (pa_threaded_mainloop_start(loop) < 0) {
      pa_context_unref(context);
      pa_threaded_mainloop_free(loop);
      throw SystemAudioError(SystemAudioError::Kind::unavailable, "no sound thread");
    }
  }

  // Connects to the server that the environment names, never starting one.
  void connect() {
    Lock guard(*this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      fail(SystemAudioError::Kind::unavailable);
    }
    waitFor([this] {
      const auto state = pa_context_get_state(context);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (pa_context_get_state(context) != PA_CONTEXT_READY)
      fail(SystemAudioError::Kind::unavailable);
  }

  ~PulseConnection() {
    {
      Lock guard(*this);
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
    }
    pa_threaded_mainloop_stop(loop);
    pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
  }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  struct Lock {
    explicit Lock(PulseConnection& connection) : loop(connection.loop) {
      pa_threaded_mainloop_lock(loop);
    }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };

  // Waits on the loop (lock held) until `done` holds or the server time-out passes.
  template <typename Done>
  bool waitFor(Done done) {
    struct Deadline {
      pa_threaded_mainloop* loop;
      bool passed = false;
    } deadline{loop};
    pa_time_event* timer = pa_context_rttime_new(
        context, pa_rtclock_now() + serverTimeout,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* raw) {
          auto& reached = *static_cast<Deadline*>(raw);
          reached.passed = true;
          pa_threaded_mainloop_signal(reached.loop, 0);
        },
        &deadline);
    while (!done() && !deadline.passed) pa_threaded_mainloop_wait(loop);
    if (timer) pa_threaded_mainloop_get_api(loop)->time_free(timer);
    return !deadline.passed;
  }
  // Waits for an operation to finish (lock held); false on time-out or failure to start.
  bool await(pa_operation* operation) {
    if (!operation) return false;
    const bool finished =
        waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!finished) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return finished;
  }

  [[noreturn]] void fail(SystemAudioError::Kind kind) {
    throw SystemAudioError(kind, pa_strerror(pa_context_errno(context)));
  }

  struct Sink {
    std::string name;
    std::string monitor;
    pa_sample_spec spec{};
  };
  // The default sink's name (lock held); empty when there is none.
  std::string defaultSinkName() {
    std::pair<std::string, PulseConnection*> result{std::string(), this};
    await(pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* out) {
          auto& self = *static_cast<std::pair<std::string, PulseConnection*>*>(out);
          if (info && info->default_sink_name) self.first = info->default_sink_name;
          self.second->wake();
        },
        &result));
    return result.first;
  }
  std::optional<Sink> sink(const std::string& name) {
    std::pair<std::optional<Sink>, PulseConnection*> result{std::nullopt, this};
    await(pa_context_get_sink_info_by_name(
        context, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int end, void* out) {
          auto& self = *static_cast<std::pair<std::optional<Sink>, PulseConnection*>*>(out);
          if (info && !end && info->monitor_source_name) {
            self.first = Sink{info->name, info->monitor_source_name, info->sample_spec};
          }
          self.second->wake();
        },
        &result));
    return result.first;
  }

  void wake() { pa_threaded_mainloop_signal(loop, 0); }
  pa_context* handle() { return context; }

 private:
  static void signal(pa_context*, void* self) { static_cast<PulseConnection*>(self)->wake(); }

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
};

// What is recorded: the sink's own format where we convert it ourselves, else float.
pa_sample_spec recordingSpec(pa_sample_spec spec) {
  if (spec.format != PA_SAMPLE_S16NE && spec.format != PA_SAMPLE_S32NE &&
      spec.format != PA_SAMPLE_FLOAT32NE) {
    spec.format = PA_SAMPLE_FLOAT32NE;
  }
  if (spec.channels < 1 || spec.channels > maximumChannels) spec.channels = 2;
  if (spec.rate < 8000 || spec.rate > 192000) spec.rate = 48000;
  return spec;
}

AudioFormat formatOf(const pa_sample_spec& spec) {
  AudioFormat format;
  format.sampleType = spec.format == PA_SAMPLE_S16NE   ? AudioSampleType::s16
                      : spec.format == PA_SAMPLE_S32NE ? AudioSampleType::s32
                                                       : AudioSampleType::float32;
  format.sampleRate = spec.rate;
  format.channels = spec.channels;
  return format;
}

class PulseSystemAudioCapture final : public SystemAudioCapture {
 public:
  explicit PulseSystemAudioCapture(std::string refusedSinkPrefix)
      : refusedPrefix(std::move(refusedSinkPrefix)) {}
  ~PulseSystemAudioCapture() override { stop(); }

  void start(AudioHandler audio, StopHandler stopped) override {
    stop();
    onAudio = std::move(audio);
    onStopped = std::move(stopped);
    origin.reset();
    framesRead = 0;
    connection = std::make_unique<PulseConnection>();
    try {
      connection->connect();
      record();
    } catch (...) {
      stop();
      throw;
    }
  }

  void stop() override {
    if (!connection) return;
    {
      PulseConnection::Lock guard(*connection);
      running = false;
      releaseStream();
    }
    connection.reset();  // stops the loop's thread: no callback runs after this
  }

 private:
  void record() {
    PulseConnection::Lock guard(*connection);
    const std::string sinkName = connection->defaultSinkName();
    if (sinkName.empty()) {
      throw SystemAudioError(SystemAudioError::Kind::unavailable, "no default sink");
    }
    if (!refusedPrefix.empty() && sinkName.rfind(refusedPrefix, 0) == 0) {
      throw SystemAudioError(SystemAudioError::Kind::refusedSink, "default sink refused");
    }
    const auto sink = connection->sink(sinkName);
    if (!sink) throw SystemAudioError(SystemAudioError::Kind::unavailable, "default sink gone");

    const pa_sample_spec spec = recordingSpec(sink->spec);
    format = formatOf(spec);
    stream = pa_stream_new(connection->handle(), streamName, &spec, nullptr);
    if (!stream) connection->fail(SystemAudioError::Kind::failed);
    pa_stream_set_state_callback(stream, &PulseSystemAudioCapture::stateChanged, this);
    pa_stream_set_read_callback(stream, &PulseSystemAudioCapture::readable, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentDuration, &spec));
    if (pa_stream_connect_record(
            stream, sink->monitor.c_str(), &attributes,
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
      abandon(SystemAudioError::Kind::failed);
    }
    connection->waitFor([this] {
      const auto state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (pa_stream_get_state(stream) != PA_STREAM_READY) abandon(SystemAudioError::Kind::failed);
    running = true;
  }

  [[noreturn]] void abandon(SystemAudioError::Kind kind) {
    const std::string reason = pa_strerror(pa_context_errno(connection->handle()));
    releaseStream();
    throw SystemAudioError(kind, reason);
  }

  void releaseStream() {
    if (!stream) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }

  static void stateChanged(pa_stream* stream, void* raw) {
    auto& self = *static_cast<PulseSystemAudioCapture*>(raw);
    self.connection->wake();
    if (self.running && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
      self.running = false;
      if (self.onStopped) self.onStopped();
    }
  }

  // Buffers on one clock: the first frame's uptime, then one frame period per frame; a hole in
  // the recording advances the clock without frames, so the receiver sees the gap.
  static void readable(pa_stream* stream, std::size_t, void* raw) {
    auto& self = *static_cast<PulseSystemAudioCapture*>(raw);
    const std::size_t frameBytes = self.format.bytesPerFrame();
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) return;
      if (!self.origin) self.origin = monotonicSeconds();
      const auto frames = static_cast<std::int64_t>(size / frameBytes);
      if (data && self.running) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::int64_t done = 0; done < frames;) {
          const std::int64_t count = std::min(maximumBufferFrames, frames - done);
          CapturedAudio audio;
          audio.format = self.format;
          audio.frames = count;
          audio.samples.assign(bytes + done * static_cast<std::int64_t>(frameBytes),
                               bytes + (done + count) * static_cast<std::int64_t>(frameBytes));
          audio.presentationTime =
              *self.origin + static_cast<double>(self.framesRead + done) / self.format.sampleRate;
          if (self.onAudio) self.onAudio(std::move(audio));
          done += count;
        }
      }
      self.framesRead += frames;
      pa_stream_drop(stream);
    }
  }

  std::string refusedPrefix;
  AudioHandler onAudio;
  StopHandler onStopped;
  std::unique_ptr<PulseConnection> connection;
  pa_stream* stream = nullptr;
  AudioFormat format;
  bool running = false;  // touched with the loop's lock held
  std::optional<double> origin;
  std::int64_t framesRead = 0;
};

}  // namespace

std::unique_ptr<SystemAudioCapture> makeSystemAudioCapture(std::string refusedSinkPrefix) {
  return std::make_unique<PulseSystemAudioCapture>(std::move(refusedSinkPrefix));
}

bool systemAudioRecordingAvailable() {
  try {
    PulseConnection connection;
    connection.connect();
    PulseConnection::Lock guard(connection);
    const std::string name = connection.defaultSinkName();
    return !name.empty() && connection.sink(name).has_value();
  } catch (const SystemAudioError&) {
    return false;
  }
}

}  // namespace tessavue
