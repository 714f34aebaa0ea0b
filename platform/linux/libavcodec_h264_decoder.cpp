#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/bgra_image_pool.hpp"
#include "platform/h264_decoder.hpp"
#include "platform/linux/libav_pointers.hpp"

namespace tessavue {
namespace {

// Refuses pictures beyond this before the decoder allocates them, whatever a parameter set says:
// the coded size may exceed the shown size by up to one macroblock row and column.
constexpr std::int64_t maximumCodedPixels = (1920 + 16) * (1920 + 16);
// The decoder's own threads: slice threads, which share the slices of one picture (a picture of
// one slice stays on one thread); frame threads would hold pictures back and add latency. Each
// slice thread costs CPU of its own (four took 1.3 to 1.6 times one thread's CPU for 15 to 35 %
// less time per frame), so pictures up to 1280 × 720 are decoded on one thread and larger ones on
// two: near one thread's CPU, and at 1080p most of the time that four saved.
constexpr int decoderThreads(const std::optional<H264PictureSize>& size) {
  return size && size->width * size->height > 1280 * 720 ? 2 : 1;
}
// Pixels; a multiple of the widest block the colour converter writes at once.
constexpr int rowAlignment = 64;
// Pictures of this many lines and more are high definition.
constexpr int highDefinitionLines = 720;

// The decoder configuration record that carries the parameter sets out of band, with 4-byte
// length fields (ISO/IEC 14496-15, 5.2.4.1).
Bytes configurationRecord(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps) {
  Bytes record{1, sps[1], sps[2], sps[3], 0xFC | 3, 0xE0 | 1};
  record.push_back(static_cast<std::uint8_t>(sps.size() >> 8));
  record.push_back(static_cast<std::uint8_t>(sps.size()));
  record.insert(record.end(), sps.begin(), sps.end());
  record.push_back(1);
  record.push_back(static_cast<std::uint8_t>(pps.size() >> 8));
  record.push_back(static_cast<std::uint8_t>(pps.size()));
  record.insert(record.end(), pps.begin(), pps.end());
  return record;
}

// The coefficients the stream names; a stream that names none is taken as decoders take it:
// high-definition pictures as BT.709, smaller ones as BT.601.
int matrixOf(const AVFrame& frame) {
  switch (frame.colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      return frame.height >= highDefinitionLines ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

// The full-range ("J") formats of old are the plain ones in full range.
AVPixelFormat plainFormat(AVPixelFormat format, bool& fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      fullRange = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      fullRange = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      fullRange = true;
      return AV_PIX_FMT_YUV444P;
    default:
      return format;
  }
}

class LibavcodecH264Decoder final : public H264Decoder {
 public:
  ~LibavcodecH264Decoder() override { av_buffer_unref(&input); }

  bool open(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps) {
    if (sps.size() < 4 || pps.empty() || sps.size() > 0xFFFF || pps.size() > 0xFFFF) return false;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return false;
    context.reset(avcodec_alloc_context3(codec));
    frame.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (!context || !frame || !packet) return false;

    const Bytes record = configurationRecord(sps, pps);
    context->extradata =
        static_cast<std::uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) return false;
    std::memcpy(context->extradata, record.data(), record.size());
    context->extradata_size = static_cast<int>(record.size());
    // Pictures leave in the order they are shown, held back only as long as the stream's own
    // reordering needs (none for a stream without B-frames): no low-delay flag, which would hand
    // them out in decoding order and drop what does not fit.
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = decoderThreads(readH264PictureSize(sps));
    context->max_pixels = maximumCodedPixels;
    return avcodec_open2(context.get(), codec, nullptr) >= 0;
  }

  std::optional<std::vector<H264Picture>> decode(std::span<const std::uint8_t> sample,
                                                 std::int64_t tag) override {
    if (sample.empty() || sample.size() > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
      return std::nullopt;
    }
    if (!fillInput(sample)) return std::nullopt;
    packet->buf = av_buffer_ref(input);
    if (!packet->buf) return std::nullopt;
    packet->data = input->data;
    packet->size = static_cast<int>(sample.size());
    packet->pts = tag;
    const int sent = avcodec_send_packet(context.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0) return std::nullopt;

    std::vector<H264Picture> pictures;
    bool damaged = false;
    while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
      // Concealed pictures hide missing references; the caller waits for the next IDR instead.
      if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
        damaged = true;
      } else if (auto picture = convert()) {
        const std::int64_t shown =
            frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
        pictures.push_back({std::move(picture), shown});
      } else {
        damaged = true;
      }
      av_frame_unref(frame.get());
    }
    if (damaged) return std::nullopt;
    return pictures;
  }

 private:
  // The sample into the packet buffer of the last call, once the decoder has let go of it.
  bool fillInput(std::span<const std::uint8_t> sample) {
    const std::size_t needed = sample.size() + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!input || !av_buffer_is_writable(input) || static_cast<std::size_t>(input->size) < needed) {
      av_buffer_unref(&input);
      input = av_buffer_alloc(needed);
      if (!input) return false;
    }
    std::memcpy(input->data, sample.data(), sample.size());
    std::memset(input->data + sample.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return true;
  }

  std::shared_ptr<BGRAImage> convert() {
    if (frame->width < 1 || frame->height < 1 || frame->width > BGRAImage::maximumSide ||
        frame->height > BGRAImage::maximumSide) {
      return nullptr;
    }
    bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat format = plainFormat(static_cast<AVPixelFormat>(frame->format), fullRange);
    const int matrix = matrixOf(*frame);
    if (!prepareScaler(format, matrix, fullRange)) return nullptr;
    // The library's vector converters write whole blocks of pixels past the end of a row; rows
    // padded to a multiple of `rowAlignment` pixels keep those writes inside the picture.
    const auto stride =
        static_cast<std::size_t>((frame->width + rowAlignment - 1) / rowAlignment * rowAlignment) *
        4;
    auto picture = pictures.take(frame->width, frame->height, stride);
    std::uint8_t* planes[4] = {picture->bytes.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(picture->stride), 0, 0, 0};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) !=
        frame->height) {
      return nullptr;
    }
    return picture;
  }

  // A converter for this picture size, format and colour matrix, made again only when one changes.
  bool prepareScaler(AVPixelFormat format, int matrix, bool fullRange) {
    if (scaler && frame->width == scaled.width && frame->height == scaled.height &&
        format == scaled.format && matrix == scaled.matrix && fullRange == scaled.fullRange) {
      return true;
    }
    // Same size in and out: the scaler only converts colours, so the cheapest filter is exact.
    scaler.reset(sws_getContext(frame->width, frame->height, format, frame->width, frame->height,
                                AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scaler) return false;
    const int* coefficients = sws_getCoefficients(matrix);
    constexpr int unity = 1 << 16;
    if (sws_setColorspaceDetails(scaler.get(), coefficients, fullRange ? 1 : 0, coefficients,
                                 /*dstRange=*/1, /*brightness=*/0, unity, unity) < 0) {
      scaler.reset();
      return false;
    }
    scaled = {frame->width, frame->height, format, matrix, fullRange};
    return true;
  }

  struct Scaled {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int matrix = 0;
    bool fullRange = false;
  };

  CodecContextPointer context;
  AVFramePointer frame;
  PacketPointer packet;
  AVBufferRef* input = nullptr;
  ScalerPointer scaler;
  Scaled scaled;
  BGRAImagePool pictures;
};

}  // namespace

std::unique_ptr<H264Decoder> makeH264Decoder(std::span<const std::uint8_t> sps,
                                             std::span<const std::uint8_t> pps) {
  auto decoder = std::make_unique<LibavcodecH264Decoder>();
  if (!decoder->open(sps, pps)) return nullptr;
  return decoder;
}

}  // namespace tessavue
