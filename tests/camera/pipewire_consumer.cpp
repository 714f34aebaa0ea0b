/*
 * Plays a video capture program that accepts a single raw format and records what PipeWire
 * delivers. connect() builds the loop, context, core and stream in that order, and from then on
 * the stream callbacks run on the loop's thread. They write into a Seen record guarded by a mutex,
 * from which seen() gives the test thread a copy. A successful connect() does not mean that frames
 * flow yet, so callers poll seen().
 */
#include "tests/camera/pipewire_consumer.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <cstring>
#include <mutex>

namespace tessavue::testing {

struct PipeWireConsumer::State {
  ~State() {
    // Stopping joins the loop's thread, so no callback can run during the teardown that follows.
    // The loop is destroyed last because the context runs on it. The null checks let connect()
    // give up half-way and leave the clean-up to this destructor.
    if (loop) pw_thread_loop_stop(loop);
    if (stream) pw_stream_destroy(stream);
    if (core) pw_core_disconnect(core);
    if (context) pw_context_destroy(context);
    if (loop) pw_thread_loop_destroy(loop);
  }
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  // Set before the loop starts and only read afterwards, so it needs no lock.
  std::uint32_t requestedFormat = 0;
  mutable std::mutex lock;
  Seen seen;
};

namespace {

const pw_stream_events consumerEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* self = static_cast<PipeWireConsumer::State*>(data);
    std::lock_guard guard(self->lock);
    // Follows the latest state, whereas `failed` stays set once an error has occurred.
    self->seen.streaming = state == PW_STREAM_STATE_STREAMING;
    if (state == PW_STREAM_STATE_ERROR) self->seen.failed = true;
  };
  events.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
    // A null param means the format was cleared; the last negotiated one then stays on record.
    if (!param || id != SPA_PARAM_Format) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    auto* self = static_cast<PipeWireConsumer::State*>(data);
    {
      // The guard must end before pw_stream_set_error, which can call state_changed on this same
      // thread; that callback takes the lock too, and std::mutex is not recursive.
      std::lock_guard guard(self->lock);
      self->seen.negotiatedFormat = info.format;
    }
    // An output that is already running imposes its format on a new link; like a real program's
    // capabilities, the consumer refuses anything it did not ask for.
    if (info.format != self->requestedFormat) {
      pw_stream_set_error(self->stream, -EINVAL, "unsupported video format");
    }
  };
  events.process = [](void* data) {
    auto* self = static_cast<PipeWireConsumer::State*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
    if (!buffer) return;
    const auto& block = buffer->buffer->datas[0];
    std::lock_guard guard(self->lock);
    // Four bytes are copied, so a shorter chunk is not counted. In BGRA they are exactly one
    // pixel: blue, green, red, alpha.
    if (block.data && block.chunk->size >= 4 &&
        self->seen.negotiatedFormat == self->requestedFormat) {
      ++self->seen.frames;
      std::memcpy(self->seen.firstPixel.data(),
                  static_cast<const std::uint8_t*>(block.data) + block.chunk->offset, 4);
    }
    // Buffers that were not counted go back as well, otherwise the stream would run out of them.
    pw_stream_queue_buffer(self->stream, buffer);
  };
  return events;
}();

}  // namespace

std::uint32_t spaFormatBGRA() { return SPA_VIDEO_FORMAT_BGRA; }
std::uint32_t spaFormatRGB() { return SPA_VIDEO_FORMAT_RGB; }
std::uint32_t spaFormatI420() { return SPA_VIDEO_FORMAT_I420; }

std::unique_ptr<PipeWireConsumer> PipeWireConsumer::connect(const std::string& nodeName,
                                                            std::uint32_t spaVideoFormat) {
  pw_init(nullptr, nullptr);
  auto state = std::make_unique<State>();
  state->requestedFormat = spaVideoFormat;
  state->loop = pw_thread_loop_new("consumer", nullptr);
  if (!state->loop) return nullptr;
  state->context = pw_context_new(pw_thread_loop_get_loop(state->loop), nullptr, 0);
  if (!state->context || pw_thread_loop_start(state->loop) != 0) return nullptr;
  // The loop's thread is running by now, so the core and the stream may only be touched under the
  // loop lock.
  pw_thread_loop_lock(state->loop);
  state->core = pw_context_connect(state->context, nullptr, 0);
  if (state->core) {
    state->stream =
        pw_stream_new(state->core, "camera test consumer",
                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                        "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                                        PW_KEY_TARGET_OBJECT, nodeName.c_str(), nullptr));
  }
  // Stays negative when the core or the stream could not be made, so those failures share the
  // single unlock below.
  int connected = -1;
  if (state->stream) {
    // The stream keeps pointers to the hook and to the state. Both stay valid because moving the
    // unique_ptr later does not move the State itself.
    pw_stream_add_listener(state->stream, &state->listener, &consumerEvents, state.get());
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_rectangle size{1280, 720};
    spa_rectangle smallest{1, 1};
    spa_rectangle largest{4096, 4096};
    spa_fraction rate{15, 1};
    spa_fraction slowest{0, 1};
    spa_fraction fastest{240, 1};
    const spa_pod* params[1];
    // The format is one fixed value and so leaves no choice, while size and rate are ranges whose
    // first value is the preferred one. `storage` backs the result and must last until the connect
    // call.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(spaVideoFormat),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
    // MAP_BUFFERS is what makes `data` readable in the process callback.
    connected = pw_stream_connect(
        state->stream, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
  }
  pw_thread_loop_unlock(state->loop);
  // Returns only after the unlock, because the State destructor stops the loop and that must not
  // happen with its lock held.
  if (connected < 0) return nullptr;
  return std::unique_ptr<PipeWireConsumer>(new PipeWireConsumer(std::move(state)));
}

PipeWireConsumer::PipeWireConsumer(std::unique_ptr<State> state) : state(std::move(state)) {}

// Defaulted here because destroying the unique_ptr needs the complete State.
PipeWireConsumer::~PipeWireConsumer() = default;

PipeWireConsumer::Seen PipeWireConsumer::seen() const {
  std::lock_guard guard(state->lock);
  return state->seen;
}

}  // namespace tessavue::testing
