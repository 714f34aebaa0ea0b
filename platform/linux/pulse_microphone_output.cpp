#include "platform/linux/pulse_microphone_output.hpp"

#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <system_error>

#include "common/log.hpp"
#include "platform/linux/xdg_paths.hpp"

namespace tessavue {
namespace {

constexpr const char* applicationName = "Quenby Arc";
constexpr const char* streamName = "Quenby Arc Microphone";

// The component's two modules, as its PulseAudio fragment loads them. Only the presence of the
// user's copy is taken from the file system; the arguments are always these. The feed sink is an
// output only to this application: it carries the lowest session priority (WirePlumber's
// default-output choice; below every sound card's, which always carries one), so the desktop's
// sound never goes into the microphone while any real output exists. PulseAudio gives a sink
// without a card its lowest priority by itself.
constexpr const char* nullSinkArguments =
    "sink_name=com.tessavue.microphone.feed format=float32le rate=48000 channels=1 "
    "channel_map=mono sink_properties='device.description=\"Quenby Arc Microphone Feed\" "
    "priority.session=-1'";
// The master is the monitor of the sink in nullSinkArguments, so that sink has to exist before
// this module is loaded.
constexpr const char* remapSourceArguments =
    "master=com.tessavue.microphone.feed.monitor source_name=com.tessavue.microphone.device "
    "format=float32le rate=48000 channels=1 channel_map=mono "
    "source_properties='device.description=\"Quenby Arc Microphone\"'";

// 20 ms of float samples: short enough that the phone's voice is heard promptly, long enough
// that one late wake-up of the playback thread is not an underrun.
constexpr std::uint32_t targetBufferBytes = 48000 / 50 * 4;

}  // namespace

// One threaded main loop and its context; units keep it alive while their streams exist.
struct PulseMicrophoneOutput::Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  bool componentLoadTried = false;
  // Told when a source or sink comes or goes (on the main loop's thread).
  std::function<void()> devicesChanged;

  ~Connection() {
    if (context && loop) {
      pa_threaded_mainloop_lock(loop);
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      pa_threaded_mainloop_unlock(loop);
    }
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  // The main loop's lock, held by the main thread while it talks to the server.
  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop;
  };

  bool ready() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }

  // Waits (lock held) until the operation is done; false when it was cancelled or missing.
  bool await(pa_operation* operation) {
    if (!operation) return false;
    pa_operation_state_t state;
    while ((state = pa_operation_get_state(operation)) == PA_OPERATION_RUNNING) {
      // Gives up the lock while sleeping. A signal for some other event on this loop also wakes
      // it, so the state is read again each time.
      pa_threaded_mainloop_wait(loop);
    }
    pa_operation_unref(operation);
    return state == PA_OPERATION_DONE;
  }

  // Does not return 0, so callers can pass it on as a failure code even when the context has
  // recorded no error.
  int error() const {
    const int code = context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED;
    return code != 0 ? code : PA_ERR_UNKNOWN;
  }
};

namespace {

using Connection = PulseMicrophoneOutput::Connection;

void signalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// Lives on the stack of the function that asks. This holds because await returns only once the
// operation is done or cancelled, after which no callback writes to it.
struct IndexLookup {
  pa_threaded_mainloop* loop;
  std::optional<std::uint32_t> index;
  std::string name;
};

// The answer to a source or sink lookup by name or index: the object, then the end of the list.
template <typename Info>
void onInfo(pa_context*, const Info* info, int eol, void* userdata) {
  auto* lookup = static_cast<IndexLookup*>(userdata);
  // The closing call has a null info and a non-zero eol, so it leaves the found values alone. For
  // an unknown name only that call comes, and index stays empty.
  if (info && eol == 0) {
    lookup->index = info->index;
    lookup->name = info->name ? info->name : "";
  }
  signalLoop(lookup->loop);
}

std::optional<std::uint32_t> sourceIndex(Connection& connection, const std::string& name) {
  IndexLookup lookup{connection.loop, std::nullopt, {}};
  connection.await(pa_context_get_source_info_by_name(connection.context, name.c_str(),
                                                      onInfo<pa_source_info>, &lookup));
  return lookup.index;
}

std::optional<std::string> sourceName(Connection& connection, std::uint32_t index) {
  IndexLookup lookup{connection.loop, std::nullopt, {}};
  connection.await(pa_context_get_source_info_by_index(connection.context, index,
                                                       onInfo<pa_source_info>, &lookup));
  if (!lookup.index) return std::nullopt;
  return lookup.name;
}

bool sinkExists(Connection& connection, const char* name) {
  IndexLookup lookup{connection.loop, std::nullopt, {}};
  connection.await(
      pa_context_get_sink_info_by_name(connection.context, name, onInfo<pa_sink_info>, &lookup));
  return lookup.index.has_value();
}

struct ModuleLoad {
  pa_threaded_mainloop* loop;
  bool loaded = false;
};

void onModuleLoaded(pa_context*, std::uint32_t index, void* userdata) {
  auto* load = static_cast<ModuleLoad*>(userdata);
  load->loaded = index != PA_INVALID_INDEX;
  signalLoop(load->loop);
}

bool loadModule(Connection& connection, const char* name, const char* arguments) {
  ModuleLoad load{connection.loop};
  connection.await(
      pa_context_load_module(connection.context, name, arguments, onModuleLoaded, &load));
  return load.loaded;
}

// A source or sink that came or went may be the microphone: the owner looks again, at once
// rather than at its next periodic refresh (PipeWire's server adds a loaded module's source a
// moment after the load has been answered).
void onServerEvent(pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* userdata) {
  const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if ((facility != PA_SUBSCRIPTION_EVENT_SOURCE && facility != PA_SUBSCRIPTION_EVENT_SINK) ||
      type == PA_SUBSCRIPTION_EVENT_CHANGE) {
    return;
  }
  auto* connection = static_cast<Connection*>(userdata);
  if (connection->devicesChanged) connection->devicesChanged();
}

void onContextSuccess(pa_context*, int, void* userdata) {
  signalLoop(static_cast<pa_threaded_mainloop*>(userdata));
}

void onContextState(pa_context*, void* userdata) {
  signalLoop(static_cast<pa_threaded_mainloop*>(userdata));
}

void onStreamState(pa_stream*, void* userdata) {
  signalLoop(static_cast<pa_threaded_mainloop*>(userdata));
}

void onStreamSuccess(pa_stream*, int, void* userdata) {
  signalLoop(static_cast<pa_threaded_mainloop*>(userdata));
}

class PulseMicrophoneUnit final : public platform::MicrophoneUnit {
 public:
  explicit PulseMicrophoneUnit(std::shared_ptr<Connection> connection)
      : connection(std::move(connection)) {}
  ~PulseMicrophoneUnit() override { uninitialize(); }

  int enableOutput() override { return 0; }
  int disableInput() override { return 0; }

  int selectDevice(std::uint32_t device) override {
    const Connection::Lock lock(connection->loop);
    if (!connection->ready()) return connection->error();
    // Rejected first, because device - 1 would wrap round for 0. An id of 8 stands for source
    // index 7.
    if (device == 0) return PA_ERR_NOENTITY;
    // The id is the source's index plus one; the source must still be the microphone, and its
    // feed sink is where the samples go.
    const auto name = sourceName(*connection, device - 1);
    if (!name || *name != "com.tessavue.microphone.device" ||
        !sinkExists(*connection, PulseMicrophoneOutput::feedSinkName)) {
      return PA_ERR_NOENTITY;
    }
    target = PulseMicrophoneOutput::feedSinkName;
    return 0;
  }

  int setFormat(const platform::MicrophoneStreamFormat& format) override {
    if (format.bitsPerChannel != 32 || format.channels != 1) return PA_ERR_NOTSUPPORTED;
    spec = pa_sample_spec{PA_SAMPLE_FLOAT32LE, format.sampleRate,
                          static_cast<std::uint8_t>(format.channels)};
    return pa_sample_spec_valid(&spec) ? 0 : PA_ERR_INVALID;
  }

  int setRenderCallback(platform::MicrophoneRenderCallback callback) override {
    if (!callback) return PA_ERR_INVALID;
    render = std::move(callback);
    return 0;
  }

  int initialize() override {
    if (target.empty() || !render || spec.rate == 0) return PA_ERR_BADSTATE;
    const Connection::Lock lock(connection->loop);
    if (!connection->ready()) return connection->error();
    pa_channel_map map;
    pa_channel_map_init_mono(&map);
    stream = pa_stream_new(connection->context, streamName, &spec, &map);
    if (!stream) return connection->error();
    // Callbacks are set before connecting so that no state change or write request is missed.
    pa_stream_set_state_callback(stream, onStreamState, connection->loop);
    pa_stream_set_write_callback(stream, onWrite, this);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // 48000 / 50 = 960 samples of 4 bytes, so 3840 bytes; the fields set to -1 leave the choice to
    // the server.
    attributes.tlength = targetBufferBytes;
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    // Corked, the stream plays nothing until start. DONT_MOVE keeps the server from shifting it to
    // another sink, where the samples would miss the microphone source.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(stream, target.c_str(), &attributes, flags, nullptr, nullptr) <
        0) {
      return releaseStream();
    }
    pa_stream_state_t state;
    while ((state = pa_stream_get_state(stream)) != PA_STREAM_READY) {
      if (!PA_STREAM_IS_GOOD(state)) return releaseStream();
      pa_threaded_mainloop_wait(connection->loop);
    }
    return 0;
  }

  int start() override { return cork(false); }
  void stop() override { cork(true); }

  // May be called more than once: releaseStream sets stream to null, and the destructor relies on
  // that after an explicit call.
  void uninitialize() override {
    if (!stream) return;
    const Connection::Lock lock(connection->loop);
    releaseStream();
  }

 private:
  // Returns the failure that made the stream go (lock held).
  int releaseStream() {
    // Read before the disconnect, which could change the recorded error.
    const int code = connection->error();
    if (stream) {
      // onWrite holds a raw pointer to this unit, so the callbacks are removed before the stream
      // is let go.
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    return code;
  }

  // Waits for the server's confirmation, so on success the stream has changed state by the time
  // this returns.
  int cork(bool paused) {
    const Connection::Lock lock(connection->loop);
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY) return PA_ERR_BADSTATE;
    if (!connection->await(
            pa_stream_cork(stream, paused ? 1 : 0, onStreamSuccess, connection->loop))) {
      return connection->error();
    }
    return 0;
  }

  // The server asks for `requested` bytes: each chunk it lends is filled by the render callback
  // (silence where the ring runs dry) and handed back, without allocating.
  static void onWrite(pa_stream* stream, std::size_t requested, void* userdata) {
    auto* unit = static_cast<PulseMicrophoneUnit*>(userdata);
    // Runs on the loop thread with its lock already held, so no Lock is taken here. The server may
    // lend less than asked, so the loop goes on until less than one sample is left.
    while (requested >= sizeof(float)) {
      void* data = nullptr;
      std::size_t size = requested;
      if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
      // Keeps whole samples only: 3842 bytes lent become 3840, or 960 samples.
      size -= size % sizeof(float);
      if (size == 0) {
        pa_stream_cancel_write(stream);
        return;
      }
      platform::MicrophoneBuffer buffer{data, size};
      unit->render(static_cast<std::uint32_t>(size / sizeof(float)), {&buffer, 1});
      if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      // The min keeps the unsigned count from wrapping if the chunk is larger than what was still
      // requested.
      requested -= std::min(size, requested);
    }
  }

  // Shared, so the loop and context outlive the stream even if PulseMicrophoneOutput has moved on
  // to a newer connection.
  std::shared_ptr<Connection> connection;
  std::string target;
  pa_sample_spec spec{};
  platform::MicrophoneRenderCallback render;
  pa_stream* stream = nullptr;
};

}  // namespace

std::vector<std::filesystem::path> PulseMicrophoneOutput::defaultInstalledComponentFiles() {
  const auto config = xdg::configHome();
  return {config / "pulse" / "default.pa.d" / "tessavue-microphone.pa",
          config / "pipewire" / "pipewire.conf.d" / "tessavue-microphone.conf"};
}

PulseMicrophoneOutput::PulseMicrophoneOutput(Options options) : options(std::move(options)) {}

PulseMicrophoneOutput::~PulseMicrophoneOutput() = default;

std::shared_ptr<PulseMicrophoneOutput::Connection> PulseMicrophoneOutput::connect() {
  if (connection && connection->ready()) return connection;
  // A server that went away (or was never there) is tried afresh on each call: the periodic
  // refresh then notices a sound server that starts later.
  connection.reset();
  auto fresh = std::make_shared<Connection>();
  fresh->loop = pa_threaded_mainloop_new();
  if (!fresh->loop) return nullptr;
  pa_threaded_mainloop_set_name(fresh->loop, "tessavue-mic");
  fresh->context = pa_context_new(pa_threaded_mainloop_get_api(fresh->loop), applicationName);
  if (!fresh->context) return nullptr;
  pa_context_set_state_callback(fresh->context, onContextState, fresh->loop);
  if (pa_threaded_mainloop_start(fresh->loop) < 0) return nullptr;
  {
    const Connection::Lock lock(fresh->loop);
    const char* server = options.server ? options.server->c_str() : nullptr;
    if (pa_context_connect(fresh->context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return nullptr;
    }
    pa_context_state_t state;
    while ((state = pa_context_get_state(fresh->context)) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(state)) return nullptr;
      pa_threaded_mainloop_wait(fresh->loop);
    }
    fresh->devicesChanged = onDevicesChanged;
    pa_context_set_subscribe_callback(fresh->context, onServerEvent, fresh.get());
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SINK);
    fresh->await(pa_context_subscribe(fresh->context, mask, onContextSuccess, fresh->loop));
  }
  connection = std::move(fresh);
  return connection;
}

void PulseMicrophoneOutput::loadInstalledComponent(Connection& connection) {
  if (connection.componentLoadTried) return;
  const bool installed =
      std::any_of(options.installedComponentFiles.begin(), options.installedComponentFiles.end(),
                  [](const std::filesystem::path& file) {
                    std::error_code error;
                    return std::filesystem::is_regular_file(file, error);
                  });
  if (!installed) return;
  // Set only once a component file is found, so a component installed later is still picked up on
  // this connection.
  connection.componentLoadTried = true;
  // The sink may already exist in the server; then only the source is added, not a second sink.
  if (!sinkExists(connection, feedSinkName) &&
      !loadModule(connection, "module-null-sink", nullSinkArguments)) {
    logError("The installed microphone component could not be loaded into the sound server.");
    return;
  }
  if (!loadModule(connection, "module-remap-source", remapSourceArguments)) {
    logError("The installed microphone component could not be loaded into the sound server.");
  }
}

// Gives the source's index plus one, or 0 when the server, the source or its feed sink is missing.
// A source that is not found is looked up once more after the attempt to load the modules.
std::uint32_t PulseMicrophoneOutput::findDevice(std::string_view uniqueID) {
  const auto current = connect();
  if (!current) return 0;
  const Connection::Lock lock(current->loop);
  // A copy, because the C call needs a terminated string and a string_view does not promise one.
  const std::string name(uniqueID);
  auto index = sourceIndex(*current, name);
  if (!index) {
    loadInstalledComponent(*current);
    index = sourceIndex(*current, name);
  }
  // The source is only usable with the sink that feeds it.
  if (!index || !sinkExists(*current, feedSinkName)) return 0;
  return *index + 1;  // 0 stays "not found"; the server's indices start at 0
}

// True means that a sound server answers, not that the modules are loaded; the call may block
// while connecting.
bool PulseMicrophoneOutput::hasOutputComponent() { return connect() != nullptr; }

int PulseMicrophoneOutput::createUnit(std::unique_ptr<platform::MicrophoneUnit>& unit) {
  auto current = connect();
  if (!current) return PA_ERR_CONNECTIONREFUSED;
  unit = std::make_unique<PulseMicrophoneUnit>(std::move(current));
  return 0;
}

}  // namespace tessavue
