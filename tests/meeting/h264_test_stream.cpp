/*
 * Encodes still pictures of four coloured quarters into H.264 and gives tests the means to check
 * what comes back. makeH264Stream paints each frame in YUV, hands it to libx264 and gathers the
 * packets after every send and once more after the flush. unitTypes inspects the encoded bytes,
 * while sampleQuadrants and near work on the decoded picture, comparing it with the colours that
 * went in.
 */
#include "tests/meeting/h264_test_stream.hpp"

#include "platform/linux/libav_pointers.hpp"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace tessavue::testing {
namespace {

// BT.601 limited range, what the decoder's conversion assumes for an untagged stream.
void toYuv(const Colour& c, std::uint8_t& y, std::uint8_t& u, std::uint8_t& v) {
  // Adding 128 before dividing by 256 rounds to nearest for positive sums. For white at 230, luma
  // is 16 + (220 * 230 + 128) / 256 = 214; the chroma weights sum to zero, so any grey gives 128.
  y = static_cast<std::uint8_t>(16 + (66 * c.red + 129 * c.green + 25 * c.blue + 128) / 256);
  u = static_cast<std::uint8_t>(128 + (-38 * c.red - 74 * c.green + 112 * c.blue + 128) / 256);
  v = static_cast<std::uint8_t>(128 + (112 * c.red - 94 * c.green - 18 * c.blue + 128) / 256);
}

// The quarter is worked out in each plane's own coordinates, so the half-size chroma planes split
// at the same place as luma. Rows are found through linesize, which may be wider than the picture
// because of padding.
void paint(AVFrame* frame, const Quadrants& quadrants) {
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;
    const int width = frame->width >> shift;
    const int height = frame->height >> shift;
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row =
          frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane];
      for (int x = 0; x < width; ++x) {
        const int quadrant = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
        std::uint8_t yuv[3];
        toYuv(quadrants[static_cast<std::size_t>(quadrant)], yuv[0], yuv[1], yuv[2]);
        row[x] = yuv[plane];
      }
    }
  }
}

// Any negative result ends the loop, including "needs more input" and "end of stream". The bytes
// are copied out before the unref, which gives up the packet's data.
void collect(AVCodecContext* context, AVPacket* packet, std::vector<Bytes>& out) {
  while (avcodec_receive_packet(context, packet) >= 0) {
    out.emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
}

}  // namespace

std::vector<Bytes> makeH264Stream(const H264StreamOptions& options) {
  av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics would bury the test's output
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) throw std::runtime_error("libavcodec has no libx264 encoder");
  CodecContextPointer context(avcodec_alloc_context3(codec));
  context->width = options.width;
  context->height = options.height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = {1, 30};
  context->framerate = {30, 1};
  context->gop_size = options.keyframeInterval;
  context->max_b_frames = 0;
  av_opt_set(context->priv_data, "preset", "ultrafast", 0);
  av_opt_set(context->priv_data, "tune", "zerolatency", 0);
  // Equal keyint and min-keyint with scenecut off put the IDR frames at a fixed distance: an
  // interval of 10 gives frames 0, 10, 20. repeat-headers writes the parameter sets before each of
  // them, so decoding can begin there.
  const std::string params = "keyint=" + std::to_string(options.keyframeInterval) +
                             ":min-keyint=" + std::to_string(options.keyframeInterval) +
                             ":scenecut=0:bframes=0:repeat-headers=1:qp=12";
  av_opt_set(context->priv_data, "x264-params", params.c_str(), 0);
  if (avcodec_open2(context.get(), codec, nullptr) < 0) {
    throw std::runtime_error("libx264 refused the stream settings");
  }

  AVFramePointer frame(av_frame_alloc());
  PacketPointer packet(av_packet_alloc());
  frame->width = options.width;
  frame->height = options.height;
  frame->format = AV_PIX_FMT_YUV420P;
  if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::runtime_error("no frame buffer");
  std::vector<Bytes> out;
  for (int i = 0; i < options.frames; ++i) {
    // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
    // buffer of its own before painting over it.
    if (av_frame_make_writable(frame.get()) < 0) throw std::runtime_error("frame not writable");
    paint(frame.get(), options.quadrants);
    // A moving bar keeps the later frames from being empty skips.
    for (int y = 0; y < 16 && y < options.height; ++y) {
      // One bright luma pixel per row, 8 columns further each frame: frame 3 lights column 24. The
      // repaint above has already wiped the previous bar.
      frame->data[0][y * frame->linesize[0] + (i * 8) % options.width] = 255;
    }
    frame->pts = i;
    if (avcodec_send_frame(context.get(), frame.get()) < 0) throw std::runtime_error("encode");
    collect(context.get(), packet.get(), out);
  }
  // A null frame tells the encoder that no more input follows, so the packets it still holds come
  // out.
  avcodec_send_frame(context.get(), nullptr);
  collect(context.get(), packet.get(), out);
  return out;
}

std::vector<int> unitTypes(const Bytes& accessUnit) {
  std::vector<int> types;
  // The three-byte pattern also finds four-byte start codes, whose extra leading zero is simply
  // passed over. The low five bits of the next byte are the type: 0x67 gives 7, 0x65 gives 5.
  for (std::size_t i = 0; i + 3 < accessUnit.size(); ++i) {
    if (accessUnit[i] == 0 && accessUnit[i + 1] == 0 && accessUnit[i + 2] == 1) {
      types.push_back(accessUnit[i + 3] & 0x1F);
      i += 2;
    }
  }
  return types;
}

Quadrants sampleQuadrants(const BGRAImage& picture) {
  Quadrants out;
  for (int q = 0; q < 4; ++q) {
    // For 320x240 the samples lie at x 80 and 240, y 60 and 180, far from the quarter borders
    // where lossy coding blends colours.
    const int x = picture.width / 4 + (q % 2) * picture.width / 2;
    const int y = picture.height / 4 + (q / 2) * picture.height / 2;
    const std::uint8_t* pixel = picture.row(y) + static_cast<std::size_t>(x) * 4;
    out[static_cast<std::size_t>(q)] = Colour{pixel[2], pixel[1], pixel[0]};
  }
  return out;
}

// The channels are promoted to int before subtracting, so a negative difference does not wrap. The
// limit is inclusive: 220 against 180 passes at 40.
bool near(const Colour& a, const Colour& b, int tolerance) {
  return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
         std::abs(a.blue - b.blue) <= tolerance;
}

}  // namespace tessavue::testing
