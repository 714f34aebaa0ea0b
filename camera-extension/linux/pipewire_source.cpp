#include "camera-extension/linux/pipewire_source.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <asio/posix/stream_descriptor.hpp>

#include "camera-extension/linux/frame_converter.hpp"

namespace tessavue::camera {
namespace {

// A few buffers so a slow consumer never stalls the node; PipeWire picks within the range.
constexpr int minimumBuffers = 2;
constexpr int preferredBuffers = 4;
constexpr int maximumBuffers = 8;

std::optional<RawVideoFormat> rawFormatOf(std::uint32_t spaFormat) {
  switch (spaFormat) {
    case SPA_VIDEO_FORMAT_BGRA:
      return RawVideoFormat::bgra;
    case SPA_VIDEO_FORMAT_I420:
      return RawVideoFormat::i420;
    case SPA_VIDEO_FORMAT_NV12:
      return RawVideoFormat::nv12;
    case SPA_VIDEO_FORMAT_YUY2:
      return RawVideoFormat::yuy2;
    default:
      return std::nullopt;
  }
}

}  // namespace

struct PipeWireSource::State {
  explicit State(asio::io_context& context) : loopEvents(context) {}
  // Tears down in reverse order of creation, since the stream lives on the core, the core on the
  // context and the context on the loop. The null checks matter because create can give up after
  // any step and leave the rest unset.
  ~State() {
    if (stream) pw_stream_destroy(stream);
    if (core) pw_core_disconnect(core);
    if (pwContext) pw_context_destroy(pwContext);
    // Without the release, asio would close the descriptor as well as the loop. It also cancels a
    // pending wait, whose handler then returns on the error.
    loopEvents.release();  // the descriptor belongs to the loop
    if (loop) pw_loop_destroy(loop);
  }

  Callbacks callbacks;
  asio::posix::stream_descriptor loopEvents;
  pw_loop* loop = nullptr;
  pw_context* pwContext = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook streamListener{};
  spa_hook coreListener{};
  bool streaming = false;
  const CameraImage* pending = nullptr;
  std::uint64_t sequence = 0;
  // The conversion into the format the consumers agreed on; none until a format is agreed.
  std::unique_ptr<FrameConverter> converter;

  // Each wait covers one readiness event, so the handler arms the next after its pass. An error
  // ends the chain.
  void iterateWhenReady() {
    loopEvents.async_wait(asio::posix::stream_descriptor::wait_read, [this](std::error_code error) {
      if (error) return;
      pw_loop_enter(loop);
      // The zero timeout handles what is ready and returns, so the io_context's thread never
      // blocks waiting here.
      pw_loop_iterate(loop, 0);
      pw_loop_leave(loop);
      iterateWhenReady();
    });
  }

  // Fills one buffer from `pending`, converted into the agreed format: the one copy a frame
  // makes inside the component, shared by every consumer of the node.
  void process() {
    if (!pending || !converter) return;
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer) return;
    spa_buffer* data = buffer->buffer;
    auto* destination = static_cast<std::uint8_t*>(data->datas[0].data);
    const auto& layout = converter->layout();
    if (destination && data->datas[0].maxsize >= layout.size &&
        converter->convert(*pending, destination)) {
      if (auto* header = static_cast<spa_meta_header*>(
              spa_buffer_find_meta_data(data, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->pts = -1;
        header->flags = 0;
        header->seq = sequence++;
        header->dts_offset = 0;
      }
      data->datas[0].chunk->offset = 0;
      data->datas[0].chunk->size = static_cast<std::uint32_t>(layout.size);
      data->datas[0].chunk->stride = static_cast<std::int32_t>(layout.strides[0]);
    } else {
      data->datas[0].chunk->size = 0;
    }
    pw_stream_queue_buffer(stream, buffer);
  }

  void paramChanged(std::uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format) return;
    converter.reset();
    if (!param) return;  // the format was cleared: nobody consumes
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    const auto format = rawFormatOf(info.format);
    if (!format) return;
    converter = FrameConverter::create(*format);
    if (!converter) {
      pw_stream_set_error(stream, -ENOMEM, "cannot convert into the agreed format");
      return;
    }
    const auto& layout = converter->layout();
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(preferredBuffers, minimumBuffers, maximumBuffers),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(static_cast<int>(layout.size)), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(static_cast<int>(layout.strides[0]))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    pw_stream_update_params(stream, params, 2);
  }

  void stateChanged(pw_stream_state state, const char* error) {
    const bool nowStreaming = state == PW_STREAM_STATE_STREAMING;
    // Reports only changes into or out of streaming, so moves between other states stay silent.
    // Going from streaming to error runs onConsumerStopped first and then onFailure.
    if (nowStreaming != streaming) {
      streaming = nowStreaming;
      auto& report = nowStreaming ? callbacks.onConsumerStarted : callbacks.onConsumerStopped;
      if (report) report();
    }
    if (state == PW_STREAM_STATE_ERROR && callbacks.onFailure) {
      callbacks.onFailure(std::string("PipeWire stream failed: ") + (error ? error : "unknown"));
    }
  }
};

namespace {

// The listener keeps a pointer to this table instead of a copy, hence static storage. `data` is
// the State pointer given when the listener was added, and events left null are not delivered.
const pw_stream_events streamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
    static_cast<PipeWireSource::State*>(data)->stateChanged(state, error);
  };
  events.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
    static_cast<PipeWireSource::State*>(data)->paramChanged(id, param);
  };
  events.process = [](void* data) { static_cast<PipeWireSource::State*>(data)->process(); };
  return events;
}();

const pw_core_events coreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = [](void* data, std::uint32_t id, int, int res, const char* message) {
    auto* state = static_cast<PipeWireSource::State*>(data);
    // Only the loss of the connection itself ends the component; other errors belong to
    // objects the node does not depend on.
    if (id == PW_ID_CORE && res == -EPIPE && state->callbacks.onFailure) {
      state->callbacks.onFailure(std::string("PipeWire connection lost: ") +
                                 (message ? message : ""));
    }
  };
  return events;
}();

}  // namespace

std::unique_ptr<PipeWireSource> PipeWireSource::create(asio::io_context& context,
                                                       Callbacks callbacks, std::string& error) {
  pw_init(nullptr, nullptr);
  auto state = std::make_unique<State>(context);
  state->callbacks = std::move(callbacks);
  state->loop = pw_loop_new(nullptr);
  if (!state->loop) {
    error = "create the PipeWire loop";
    return nullptr;
  }
  state->pwContext = pw_context_new(state->loop, nullptr, 0);
  if (!state->pwContext) {
    error = "create the PipeWire context";
    return nullptr;
  }
  state->core = pw_context_connect(state->pwContext, nullptr, 0);
  if (!state->core) {
    error = std::string("connect to PipeWire: ") + std::strerror(errno);
    return nullptr;
  }
  pw_core_add_listener(state->core, &state->coreListener, &coreEvents, state.get());
  state->stream =
      pw_stream_new(state->core, deviceName,
                    pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME,
                                      legacyDeviceIdentifier, PW_KEY_NODE_DESCRIPTION, deviceName,
                                      PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NICK, deviceName,
                                      PW_KEY_DEVICE_PRODUCT_NAME, deviceModel,
                                      PW_KEY_DEVICE_VENDOR_NAME, providerManufacturer, nullptr));
  if (!state->stream) {
    error = std::string("create the camera stream: ") + std::strerror(errno);
    return nullptr;
  }
  pw_stream_add_listener(state->stream, &state->streamListener, &streamEvents, state.get());

  std::uint8_t storage[2048];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  spa_rectangle size{frameWidth, frameHeight};
  spa_fraction rate{framesPerSecond, 1};
  // BGRA first, as the device's own format; then the YUV layouts that camera consumers and
  // fixed-caps pipelines ask for. PipeWire does not convert video, so the node offers them all
  // and converts into whichever one its consumers agree on. The YUV offer carries its colour
  // description so consumers do not guess one from the picture size.
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRA), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(4, SPA_VIDEO_FORMAT_I420, SPA_VIDEO_FORMAT_I420, SPA_VIDEO_FORMAT_NV12,
                             SPA_VIDEO_FORMAT_YUY2),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_colorRange,
      SPA_POD_Id(SPA_VIDEO_COLOR_RANGE_16_235), SPA_FORMAT_VIDEO_colorMatrix,
      SPA_POD_Id(SPA_VIDEO_COLOR_MATRIX_BT601)));
  const int connected = pw_stream_connect(
      state->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 2);
  if (connected < 0) {
    error = std::string("publish the camera node: ") + std::strerror(-connected);
    return nullptr;
  }
  state->loopEvents.assign(pw_loop_get_fd(state->loop));
  state->iterateWhenReady();
  return std::unique_ptr<PipeWireSource>(new PipeWireSource(std::move(state)));
}

PipeWireSource::PipeWireSource(std::unique_ptr<State> state) : state(std::move(state)) {}

// Defined here because State is a complete type only in this file.
PipeWireSource::~PipeWireSource() = default;

void PipeWireSource::send(const CameraImage& image, std::uint64_t) {
  if (!state->streaming) return;
  // The image is only borrowed: the copy must happen inside the trigger call, as the pointer is
  // cleared straight after it.
  state->pending = &image;
  pw_loop_enter(state->loop);
  pw_stream_trigger_process(state->stream);
  pw_loop_leave(state->loop);
  state->pending = nullptr;
}

// The server assigns the id after the loop has run, so a call straight after create can return
// SPA_ID_INVALID.
std::uint32_t PipeWireSource::nodeID() const { return pw_stream_get_node_id(state->stream); }

}  // namespace tessavue::camera
