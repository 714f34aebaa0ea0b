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

// Reads the monotonic clock, which setting the wall clock does not move, so buffer times cannot
// jump back. 2 s and 500,000,000 ns become 2.5.
double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The threaded main loop with one context, connected on construction; everything here runs with
// the loop's lock held unless said otherwise.
class PulseConnection {
 public:
  // A constructor that throws gets no destructor call, so each failure path frees by hand what was
  // made before it, the context ahead of the loop it was built on.
  PulseConnection() {
    loop = pa_threaded_mainloop_new();
    if (!loop) throw SystemAudioError(SystemAudioError::Kind::unavailable, "no sound main loop");
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), applicationName);
    if (!context) {
      pa_threaded_mainloop_free(loop);
      throw SystemAudioError(SystemAudioError::Kind::unavailable, "no sound context");
    }
    // Installed before the thread starts, so the lock is not needed yet. Each state change then
    // wakes whoever waits in waitFor.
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
    // A null server name leaves the choice to libpulse's own configuration and environment. The
    // call only begins connecting; the outcome shows up in the context's state.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      fail(SystemAudioError::Kind::unavailable);
    }
    waitFor([this] {
      const auto state = pa_context_get_state(context);
      // A failed or terminated context ends the wait at once instead of using up the whole
      // time-out.
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    // Checking the state rather than waitFor's result covers a time-out and a refused connection
    // alike.
    if (pa_context_get_state(context) != PA_CONTEXT_READY)
      fail(SystemAudioError::Kind::unavailable);
  }

  ~PulseConnection() {
    {
      // The lock is held just for this inner block. Stopping the loop joins its thread, which
      // would deadlock if this thread still held the lock.
      Lock guard(*this);
      // The callback goes first, so the disconnect's own state change does not call back into an
      // object being destroyed.
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
    }
    pa_threaded_mainloop_stop(loop);
    pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
  }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Holds the loop's lock for a scope. An exception thrown under it releases the lock while
  // unwinding, which is why the catch block in start can call stop, which takes the lock again.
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
    // Lives on the waiter's stack and is written by the timer callback on the loop's thread; the
    // timer must therefore be freed before this function returns.
    struct Deadline {
      pa_threaded_mainloop* loop;
      bool passed = false;
    } deadline{loop};
    // The time is absolute on libpulse's monotonic clock: now plus 5 s. Without this event a
    // silent server would leave the wait below with nothing to wake it.
    pa_time_event* timer = pa_context_rttime_new(
        context, pa_rtclock_now() + serverTimeout,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* raw) {
          auto& reached = *static_cast<Deadline*>(raw);
          reached.passed = true;
          pa_threaded_mainloop_signal(reached.loop, 0);
        },
        &deadline);
    while (!done() && !deadline.passed) pa_threaded_mainloop_wait(loop);
    // Freed with the lock held, so the timer callback cannot run later and write to a Deadline
    // that is gone.
    if (timer) pa_threaded_mainloop_get_api(loop)->time_free(timer);
    return !deadline.passed;
  }
  // Waits for an operation to finish (lock held); false on time-out or failure to start.
  bool await(pa_operation* operation) {
    if (!operation) return false;
    const bool finished =
        waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    // Cancelling guarantees that the operation's callback is not called any more. The callers pass
    // pointers to their own local results, which a late answer would otherwise write into after
    // they returned.
    if (!finished) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return finished;
  }

  // Takes its text from the context's last error, so call it straight after the failing step,
  // before another libpulse call can replace that error.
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
    // The callback gets one raw pointer, so the result travels paired with the connection to wake.
    // A time-out or failed query leaves the name empty, the same as no default sink.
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
  // Looks a sink up by name, with the lock held. Empty when the sink does not exist, has no
  // monitor, or the server does not answer in time.
  std::optional<Sink> sink(const std::string& name) {
    std::pair<std::optional<Sink>, PulseConnection*> result{std::nullopt, this};
    await(pa_context_get_sink_info_by_name(
        context, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int end, void* out) {
          auto& self = *static_cast<std::pair<std::optional<Sink>, PulseConnection*>*>(out);
          // A list callback runs once per entry and once more with a nonzero end and no entry. The
          // closing call fails this test, so it cannot overwrite the sink already stored.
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
  // Other formats, such as packed 24-bit, are left to the server to convert. A six-channel 24-bit
  // sink at 96 kHz is recorded as stereo float32 at 96 kHz; a mono one stays mono.
  if (spec.format != PA_SAMPLE_S16NE && spec.format != PA_SAMPLE_S32NE &&
      spec.format != PA_SAMPLE_FLOAT32NE) {
    spec.format = PA_SAMPLE_FLOAT32NE;
  }
  if (spec.channels < 1 || spec.channels > maximumChannels) spec.channels = 2;
  // A rate outside 8 to 192 kHz is replaced, not clamped: 384000 becomes 48000, and the server
  // resamples.
  if (spec.rate < 8000 || spec.rate > 192000) spec.rate = 48000;
  return spec;
}

// Expects a spec that went through recordingSpec: whatever is neither s16 nor s32 is labelled
// float32, which holds because just three formats come out of there.
AudioFormat formatOf(const pa_sample_spec& spec) {
  AudioFormat format;
  format.sampleType = spec.format == PA_SAMPLE_S16NE   ? AudioSampleType::s16
                      : spec.format == PA_SAMPLE_S32NE ? AudioSampleType::s32
                                                       : AudioSampleType::float32;
  format.sampleRate = spec.rate;
  format.channels = spec.channels;
  return format;
}

// Records the monitor of the default sink and follows the default: when the user picks another
// output (a headset plugged in, Bluetooth headphones connected), the new sink's monitor is recorded
// and the old one let go once the new one delivers, so only the sound of a fragment or two is
// missed.
// One clock runs across sinks: a recording that follows another continues it, advanced by the time
// that passed between the two.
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
    segmentStart = 0;
    segmentFrames = 0;
    lastRead.reset();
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
      pa_context_set_subscribe_callback(connection->handle(), nullptr, nullptr);
      release(stream);
      release(next);
      pendingSink.clear();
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
    if (refused(sinkName)) {
      throw SystemAudioError(SystemAudioError::Kind::refusedSink, "default sink refused");
    }
    const auto sink = connection->sink(sinkName);
    if (!sink) throw SystemAudioError(SystemAudioError::Kind::unavailable, "default sink gone");

    stream = open(*sink, format);
    if (!stream) connection->fail(SystemAudioError::Kind::failed);
    connection->waitFor([this] {
      const auto state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (pa_stream_get_state(stream) != PA_STREAM_READY) abandon(SystemAudioError::Kind::failed);
    currentSink = sink->name;
    running = true;
    // Told of every change of the default sink from now on.
    pa_context_set_subscribe_callback(connection->handle(), &PulseSystemAudioCapture::serverChanged,
                                      this);
    pa_operation* subscribed =
        pa_context_subscribe(connection->handle(),
                             static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                                 PA_SUBSCRIPTION_MASK_SINK),
                             nullptr, nullptr);
    if (subscribed) pa_operation_unref(subscribed);
  }

  bool refused(const std::string& sinkName) const {
    return !refusedPrefix.empty() && sinkName.rfind(refusedPrefix, 0) == 0;
  }

  // A recording of the sink's monitor, connecting (lock held); null when the server refuses it.
  // Its own format goes to `recorded`.
  pa_stream* open(const PulseConnection::Sink& sink, AudioFormat& recorded) {
    const pa_sample_spec spec = recordingSpec(sink.spec);
    pa_stream* opened = pa_stream_new(connection->handle(), streamName, &spec, nullptr);
    if (!opened) return nullptr;
    recorded = formatOf(spec);
    pa_stream_set_state_callback(opened, &PulseSystemAudioCapture::stateChanged, this);
    pa_stream_set_read_callback(opened, &PulseSystemAudioCapture::readable, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentDuration, &spec));
    // Never moved by the server: when the sink goes, the recording ends instead of carrying on
    // from whatever source the server picks (a microphone, say); following the default is ours.
    if (pa_stream_connect_record(
            opened, sink.monitor.c_str(), &attributes,
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
      release(opened);
      return nullptr;
    }
    return opened;
  }

  [[noreturn]] void abandon(SystemAudioError::Kind kind) {
    const std::string reason = pa_strerror(pa_context_errno(connection->handle()));
    release(stream);
    throw SystemAudioError(kind, reason);
  }

  static void release(pa_stream*& released) {
    if (!released) return;
    pa_stream_set_state_callback(released, nullptr, nullptr);
    pa_stream_set_read_callback(released, nullptr, nullptr);
    pa_stream_disconnect(released);
    pa_stream_unref(released);
    released = nullptr;
  }

  // The recording ended by itself (lock held): the capture stops, and says so once.
  void end() {
    if (!running) return;
    running = false;
    release(next);
    pendingSink.clear();
    if (onStopped) onStopped();
  }

  // MARK: following the default sink (all on the loop's thread)

  static void serverChanged(pa_context* context, pa_subscription_event_type_t event, std::uint32_t,
                            void* raw) {
    auto& self = *static_cast<PulseSystemAudioCapture*>(raw);
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (!self.running ||
        (facility != PA_SUBSCRIPTION_EVENT_SERVER &&
         (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE)) {
      return;
    }
    self.checkDefault(context);
  }

  // Asks which sink is the default now; false when the server cannot be asked.
  bool checkDefault(pa_context* context) {
    pa_operation* asked = pa_context_get_server_info(
        context,
        [](pa_context* answering, const pa_server_info* info, void* raw) {
          auto& self = *static_cast<PulseSystemAudioCapture*>(raw);
          self.defaultIs(answering, info && info->default_sink_name ? info->default_sink_name : "");
        },
        this);
    if (!asked) return false;
    pa_operation_unref(asked);
    return true;
  }

  void defaultIs(pa_context* context, const std::string& name) {
    if (!running) return;
    // A sink we may not record (the phone microphone's feed) or none at all: the current
    // recording goes on while it can.
    const bool follow = !name.empty() && name != currentSink && !refused(name);
    if (!follow) {
      if (!stream && !next) end();
      return;
    }
    if (name == pendingSink) return;
    release(next);
    pendingSink = name;
    pa_operation* asked = pa_context_get_sink_info_by_name(
        context, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int last, void* raw) {
          auto& self = *static_cast<PulseSystemAudioCapture*>(raw);
          if (last || !info) {
            if (last < 0) self.switchFailed();
            return;
          }
          if (!info->monitor_source_name) {
            self.switchFailed();
            return;
          }
          self.follow(
              PulseConnection::Sink{info->name, info->monitor_source_name, info->sample_spec});
        },
        this);
    if (asked) {
      pa_operation_unref(asked);
    } else {
      switchFailed();
    }
  }

  void follow(const PulseConnection::Sink& sink) {
    if (!running || sink.name != pendingSink || next) return;
    next = open(sink, nextFormat);
    if (!next) switchFailed();
  }

  void switchFailed() {
    release(next);
    pendingSink.clear();
    if (!stream) end();
  }

  // The new recording delivers: it takes over from the old one.
  void takeOver() {
    release(stream);
    stream = next;
    next = nullptr;
    currentSink = pendingSink;
    pendingSink.clear();
    // The next buffer starts a new stretch of the clock, after the time that passed.
    segmentStart += static_cast<double>(segmentFrames) / format.sampleRate;
    segmentFrames = 0;
    format = nextFormat;
    resumed = true;
  }

  static void stateChanged(pa_stream* changed, void* raw) {
    auto& self = *static_cast<PulseSystemAudioCapture*>(raw);
    self.connection->wake();
    if (!self.running) return;
    const auto state = pa_stream_get_state(changed);
    if (changed == self.next) {
      // The new recording takes over with its first sound (a sink may take a while to deliver
      // to a new recording); only when the old one is gone already does it take over at once.
      if (state == PA_STREAM_READY && !self.stream) {
        self.takeOver();
      } else if (!PA_STREAM_IS_GOOD(state)) {
        self.switchFailed();
      }
      return;
    }
    if (changed != self.stream || PA_STREAM_IS_GOOD(state)) return;
    // The sink went away (unplugged, say). The default has usually moved on already: follow it,
    // and end only if there is nothing to follow.
    release(self.stream);
    if (!self.next && !self.checkDefault(self.connection->handle())) self.end();
  }

  // Buffers on one clock: the first frame's uptime, then one frame period per frame; a hole in
  // the recording advances the clock without frames, so the receiver sees the gap.
  static void readable(pa_stream* readFrom, std::size_t, void* raw) {
    auto& self = *static_cast<PulseSystemAudioCapture*>(raw);
    if (readFrom == self.next) self.takeOver();
    if (readFrom != self.stream) {
      while (pa_stream_readable_size(readFrom) > 0) {
        const void* data = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(readFrom, &data, &size) < 0 || size == 0) return;
        pa_stream_drop(readFrom);
      }
      return;
    }
    const std::size_t frameBytes = self.format.bytesPerFrame();
    while (pa_stream_readable_size(readFrom) > 0) {
      const void* data = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(readFrom, &data, &size) < 0 || size == 0) return;
      const double now = monotonicSeconds();
      const auto frames = static_cast<std::int64_t>(size / frameBytes);
      if (!self.origin) self.origin = now;
      if (self.resumed) {
        // The time between the old recording's last buffer and this one's first frame passed
        // without sound; a recording that overlaps the old one simply continues it.
        self.resumed = false;
        const double began = now - static_cast<double>(frames) / self.format.sampleRate;
        if (self.lastRead) self.segmentStart += std::max(0.0, began - *self.lastRead);
      }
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
              *self.origin + self.segmentStart +
              static_cast<double>(self.segmentFrames + done) / self.format.sampleRate;
          if (self.onAudio) self.onAudio(std::move(audio));
          done += count;
        }
      }
      self.segmentFrames += frames;
      self.lastRead = now;
      pa_stream_drop(readFrom);
    }
  }

  std::string refusedPrefix;
  AudioHandler onAudio;
  StopHandler onStopped;
  std::unique_ptr<PulseConnection> connection;
  // Everything below is touched with the loop's lock held.
  pa_stream* stream = nullptr;  // the recording that delivers
  AudioFormat format;
  std::string currentSink;
  pa_stream* next = nullptr;  // the recording of the new default, until it runs
  AudioFormat nextFormat;
  std::string pendingSink;
  bool running = false;
  // The clock: `origin` in uptime seconds at the first frame; each recording a stretch from
  // `segmentStart` seconds after it, one frame period per frame.
  std::optional<double> origin;
  double segmentStart = 0;
  std::int64_t segmentFrames = 0;
  std::optional<double> lastRead;  // uptime of the last buffer taken
  bool resumed = false;
};

}  // namespace

std::unique_ptr<SystemAudioCapture> makeSystemAudioCapture(std::string refusedSinkPrefix) {
  return std::make_unique<PulseSystemAudioCapture>(std::move(refusedSinkPrefix));
}

// Makes a short-lived connection to see whether a default sink with a monitor can be found,
// without opening a stream. It blocks the caller, and the connection and the two queries each have
// their own 5 s limit. A refused sink still counts as available here, since no prefix is known.
bool systemAudioRecordingAvailable() {
  try {
    PulseConnection connection;
    connection.connect();
    // Declared after the connection, so it is destroyed first and the lock is free when the
    // connection's destructor stops the loop.
    PulseConnection::Lock guard(connection);
    const std::string name = connection.defaultSinkName();
    return !name.empty() && connection.sink(name).has_value();
  } catch (const SystemAudioError&) {
    return false;
  }
}

}  // namespace tessavue
