/*
 * Paints YUV 4:2:0 pictures in memory, encodes them with libx264 and reads test evidence back out
 * of decoded pictures. makeH264AccessUnits drives the encoding: it opens the encoder, repaints one
 * shared frame per picture, stamps the mark and drains packets after each send and after the final
 * flush. The painters apply the same matrix and range that the stream is tagged with, so a correct
 * decoder gets back roughly the colours asked for. The sampling functions undo the painting on the
 * BGRA side: findMarkColumn finds the stamped column and sampleQuadrants the four colours.
 */
#include "tests/meeting/h264_test_stream.hpp"

#include "platform/linux/libav_pointers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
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

// Luma weights of red and blue; green takes the remainder, so the three sum to 1 (BT.601: 1 -
// 0.299 - 0.114 = 0.587).
struct Coefficients {
  double red;
  double blue;
};

// The matrix a decoder applies: the stream's own, else by picture height.
Coefficients coefficientsOf(ColourMatrix matrix, int height) {
  const bool bt709 =
      matrix == ColourMatrix::bt709 || (matrix == ColourMatrix::unspecified && height >= 720);
  return bt709 ? Coefficients{0.2126, 0.0722} : Coefficients{0.299, 0.114};
}

std::uint8_t clampByte(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Red 220, 30, 30 with BT.601 in limited range gives y = 0.340, cb = -0.126, cr = 0.373, and so
// the bytes 91, 100, 211.
void toYuv(const Colour& c, const Coefficients& k, bool fullRange, std::uint8_t out[3]) {
  const double r = c.red / 255.0;
  const double g = c.green / 255.0;
  const double b = c.blue / 255.0;
  const double y = k.red * r + (1 - k.red - k.blue) * g + k.blue * b;
  // The divisors scale both differences to -0.5..0.5: pure blue has y = k.blue and so cb = 0.5.
  const double cb = (b - y) / (2 * (1 - k.blue));
  const double cr = (r - y) / (2 * (1 - k.red));
  if (fullRange) {
    out[0] = clampByte(255 * y);
    // Full-range chroma can overshoot: cb = 0.5 gives 255.5, which rounds to 256 and needs the
    // clamp to 255.
    out[1] = clampByte(128 + 255 * cb);
    out[2] = clampByte(128 + 255 * cr);
  } else {
    out[0] = clampByte(16 + 219 * y);
    out[1] = clampByte(128 + 224 * cb);
    out[2] = clampByte(128 + 224 * cr);
  }
}

void paint(AVFrame* frame, const H264StreamOptions& options) {
  const Coefficients k = coefficientsOf(options.matrix, options.height);
  std::array<std::array<std::uint8_t, 3>, 4> yuv{};
  for (std::size_t q = 0; q < 4; ++q)
    toYuv(options.quadrants[q], k, options.fullRange, yuv[q].data());
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;
    const int width = frame->width >> shift;
    const int height = frame->height >> shift;
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row =
          frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane];
      for (int x = 0; x < width; ++x) {
        // Bit 1 is the lower half and bit 0 the right half, matching the order of Quadrants.
        // Halving the plane's own size keeps the edges aligned across planes: x = 160 in luma at
        // width 320, x = 80 in chroma.
        const int quadrant = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
        row[x] = yuv[static_cast<std::size_t>(quadrant)][static_cast<std::size_t>(plane)];
      }
    }
  }
}

// A deterministic value from 0 to 255 for a position.
std::uint8_t hashed(std::uint32_t x, std::uint32_t y) {
  // Unsigned arithmetic wraps by definition, so every run paints the same picture.
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<std::uint8_t>(h);
}

// Frame `index` of a scene a camera might see: a textured background panning slowly, a bright
// disc crossing it, soft colour, and fresh noise in every frame as a sensor gives.
void paintScene(AVFrame* frame, int index) {
  const int width = frame->width;
  const int height = frame->height;
  const int panX = index * 3;
  const int panY = index;
  // The centre goes from 20% to 80% of the width over 90 frames, then jumps back; frame 45 has it
  // at 50%.
  const double discX = width * (0.2 + 0.6 * std::fmod(index / 90.0, 1.0));
  const double discY = height * (0.5 + 0.2 * std::sin(index / 10.0));
  const double radius = height / 6.0;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
    for (int x = 0; x < width; ++x) {
      const int sx = x + panX;
      const int sy = y + panY;
      // Texture is looked up at the panned position, in 2x2 blocks, so it travels with the
      // background and motion search can follow it.
      double value =
          110 + 45 * std::sin(sx / 23.0) * std::cos(sy / 31.0) +
          (hashed(static_cast<std::uint32_t>(sx / 2), static_cast<std::uint32_t>(sy / 2)) - 128) /
              5.0;
      const double dx = x - discX;
      const double dy = y - discY;
      if (dx * dx + dy * dy < radius * radius) value += 70;
      // The noise uses the unpanned position plus a per-frame offset, so it changes with each
      // frame instead of moving with the scene. It stays within about 4 levels.
      value +=
          (hashed(static_cast<std::uint32_t>(x + index * 7919), static_cast<std::uint32_t>(y)) -
           128) /
          32.0;
      row[x] = clampByte(value);
    }
  }
  for (int plane = 1; plane < 3; ++plane) {
    const int w = width / 2;
    const int h = height / 2;
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row =
          frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane];
      for (int x = 0; x < w; ++x) {
        const double phase = plane == 1 ? (x + panX / 2) / 41.0 : (y + panY / 2) / 37.0;
        row[x] = clampByte(128 + 20 * std::sin(phase) +
                           (hashed(static_cast<std::uint32_t>(x + index * 31 + plane * 1000),
                                   static_cast<std::uint32_t>(y)) -
                            128) /
                               64.0);
      }
    }
  }
}

// Unspecified leaves the choice to the decoder, which is the case coefficientsOf settles by
// height.
AVColorSpace colourSpaceOf(ColourMatrix matrix) {
  switch (matrix) {
    case ColourMatrix::bt601:
      return AVCOL_SPC_SMPTE170M;
    case ColourMatrix::bt709:
      return AVCOL_SPC_BT709;
    default:
      return AVCOL_SPC_UNSPECIFIED;
  }
}

// Any negative result ends the loop, including the ordinary "needs more input" and "end of
// stream". The bytes are copied because the unref releases the packet's buffer. pts comes back as
// the frame index set before sending.
void collect(AVCodecContext* context, AVPacket* packet, std::vector<H264AccessUnit>& out) {
  while (avcodec_receive_packet(context, packet) >= 0) {
    out.push_back({Bytes(packet->data, packet->data + packet->size), packet->pts});
    av_packet_unref(packet);
  }
}

}  // namespace

std::vector<Bytes> makeH264Stream(const H264StreamOptions& options) {
  std::vector<Bytes> out;
  for (auto& unit : makeH264AccessUnits(options)) out.push_back(std::move(unit.data));
  return out;
}

std::vector<H264AccessUnit> makeH264AccessUnits(const H264StreamOptions& options) {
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
  context->max_b_frames = options.bFrames;
  context->colorspace = colourSpaceOf(options.matrix);
  context->color_range = options.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  av_opt_set(context->priv_data, "preset", options.preset, 0);
  // This tune turns B-frames off and sliced threads on, so the parameters below set both
  // explicitly. All of these options must be set before avcodec_open2.
  av_opt_set(context->priv_data, "tune", "zerolatency", 0);
  // With scene-cut detection off, keyframes follow the interval alone: 10 puts them at frames 0,
  // 10 and 20. repeat-headers puts the parameter sets before each of them, so decoding can start
  // at any one.
  std::string params = "keyint=" + std::to_string(options.keyframeInterval) +
                       ":min-keyint=" + std::to_string(options.keyframeInterval) +
                       ":scenecut=0:repeat-headers=1:qp=" + std::to_string(options.qp) +
                       ":sliced-threads=0:threads=1:slices=" + std::to_string(options.slices) +
                       ":bframes=" + std::to_string(options.bFrames);
  // Fixed placement, with no B-frame used as a reference, keeps the reordering predictable.
  if (options.bFrames > 0) params += ":b-adapt=0:b-pyramid=none";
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
  std::vector<H264AccessUnit> out;
  for (int i = 0; i < options.frames; ++i) {
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame its own copy then, so painting cannot alter a picture waiting to be encoded.
    if (av_frame_make_writable(frame.get()) < 0) throw std::runtime_error("frame not writable");
    if (options.cameraLike) {
      paintScene(frame.get(), i);
    } else {
      paint(frame.get(), options);
    }
    // A moving mark keeps the later frames from being empty skips and tells them apart.
    for (int y = 0; y < 16 && y < options.height; ++y) {
      frame->data[0][y * frame->linesize[0] + markColumn(i, options.width)] = 255;
    }
    // The time base is 1/30 s, one tick per frame, so pts is simply the frame number.
    frame->pts = i;
    if (avcodec_send_frame(context.get(), frame.get()) < 0) throw std::runtime_error("encode");
    collect(context.get(), packet.get(), out);
  }
  // A null frame starts the flush; without it, pictures held back for B-frames would be missing
  // from the end.
  avcodec_send_frame(context.get(), nullptr);
  collect(context.get(), packet.get(), out);
  return out;
}

// Sums rows 2 to 13, inside the 16 marked rows and away from their blurred ends. Ties go to the
// leftmost column, and an empty picture gives 0.
int findMarkColumn(const BGRAImage& picture) {
  int best = 0;
  int brightest = -1;
  for (int x = 0; x < picture.width; ++x) {
    int sum = 0;
    for (int y = 2; y < 14 && y < picture.height; ++y) {
      const std::uint8_t* pixel = picture.row(y) + static_cast<std::size_t>(x) * 4;
      sum += pixel[0] + pixel[1] + pixel[2];
    }
    if (sum > brightest) {
      brightest = sum;
      best = x;
    }
  }
  return best;
}

// Searching for 00 00 01 also finds four-byte start codes, by their last three bytes. The low five
// bits of the next byte are the type: 0x67 gives 7, 0x65 gives 5.
std::vector<int> unitTypes(const Bytes& accessUnit) {
  std::vector<int> types;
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
    // At 320x240 the samples are at x 80 or 240 and y 60 or 180, far from the edges where lossy
    // coding mixes colours.
    const int x = picture.width / 4 + (q % 2) * picture.width / 2;
    const int y = picture.height / 4 + (q / 2) * picture.height / 2;
    const std::uint8_t* pixel = picture.row(y) + static_cast<std::size_t>(x) * 4;
    out[static_cast<std::size_t>(q)] = Colour{pixel[2], pixel[1], pixel[0]};
  }
  return out;
}

// Each channel must pass on its own and the limit is inclusive: 220 against 180 agrees at
// tolerance 40, 179 does not.
bool near(const Colour& a, const Colour& b, int tolerance) {
  return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
         std::abs(a.blue - b.blue) <= tolerance;
}

}  // namespace tessavue::testing
