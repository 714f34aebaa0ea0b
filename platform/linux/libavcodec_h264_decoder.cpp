#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "platform/h264_decoder.hpp"
#include "platform/linux/libav_pointers.hpp"

namespace tessavue {
namespace {

// Refuses pictures beyond this before the decoder allocates them, whatever a parameter set says:
// the coded size may exceed the shown size by up to one macroblock row and column.
constexpr std::int64_t maximumCodedPixels = (1920 + 16) * (1920 + 16);
// The decoder's own slice threads; frame threads would hold pictures back and add latency.
constexpr int decoderThreads = 4;
// Pixels; a multiple of the widest block the colour converter writes at once.
constexpr int rowAlignment = 64;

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

class LibavcodecH264Decoder final : public H264Decoder {
 public:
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
    // A live picture goes out as soon as it is decoded; phone encoders send no reordered frames.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = decoderThreads;
    context->max_pixels = maximumCodedPixels;
    return avcodec_open2(context.get(), codec, nullptr) >= 0;
  }

  std::shared_ptr<BGRAImage> decode(std::span<const std::uint8_t> sample) override {
    if (sample.empty() || sample.size() > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return nullptr;
    if (av_new_packet(packet.get(), static_cast<int>(sample.size())) < 0) return nullptr;
    std::memcpy(packet->data, sample.data(), sample.size());
    const int sent = avcodec_send_packet(context.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0) return nullptr;

    std::shared_ptr<BGRAImage> picture;
    while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
      // Concealed pictures hide missing references; the caller waits for the next IDR instead.
      const bool damaged = frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT);
      picture = damaged ? nullptr : convert();
      av_frame_unref(frame.get());
    }
    return picture;
  }

 private:
  std::shared_ptr<BGRAImage> convert() {
    if (frame->width < 1 || frame->height < 1 || frame->width > BGRAImage::maximumSide ||
        frame->height > BGRAImage::maximumSide) {
      return nullptr;
    }
    // Same size in and out: the scaler only converts colours, so the cheapest filter is exact.
    SwsContext* cached = sws_getCachedContext(
        scaler.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
        frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    scaler.reset(cached);
    if (!scaler) return nullptr;
    // The library's vector converters write whole blocks of pixels past the end of a row; rows
    // padded to a multiple of `rowAlignment` pixels keep those writes inside the picture.
    auto picture = std::make_shared<BGRAImage>();
    picture->width = frame->width;
    picture->height = frame->height;
    picture->stride =
        static_cast<std::size_t>((frame->width + rowAlignment - 1) / rowAlignment * rowAlignment) *
        4;
    picture->bytes.resize(picture->stride * static_cast<std::size_t>(frame->height));
    std::uint8_t* planes[4] = {picture->bytes.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(picture->stride), 0, 0, 0};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) !=
        frame->height) {
      return nullptr;
    }
    return picture;
  }

  CodecContextPointer context;
  AVFramePointer frame;
  PacketPointer packet;
  ScalerPointer scaler;
};

}  // namespace

std::unique_ptr<H264Decoder> makeH264Decoder(std::span<const std::uint8_t> sps,
                                             std::span<const std::uint8_t> pps) {
  auto decoder = std::make_unique<LibavcodecH264Decoder>();
  if (!decoder->open(sps, pps)) return nullptr;
  return decoder;
}

}  // namespace tessavue
