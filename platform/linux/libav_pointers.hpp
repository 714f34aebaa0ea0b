/*
 * Pairs four library handle types with their matching free functions, which unique_ptr calls only
 * for a non-null handle.
 */
#pragma once

// Owning pointers for the libavcodec and libswscale handles, so that no error path leaks one.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace tessavue {

struct CodecContextDeleter {
  // The library takes the pointer's address and nulls it, which here clears only the local
  // parameter.
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct AVFrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerDeleter {
  // Takes the pointer itself, unlike the three above.
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using CodecContextPointer = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using AVFramePointer = std::unique_ptr<AVFrame, AVFrameDeleter>;
using PacketPointer = std::unique_ptr<AVPacket, PacketDeleter>;
using ScalerPointer = std::unique_ptr<SwsContext, ScalerDeleter>;

}  // namespace tessavue
