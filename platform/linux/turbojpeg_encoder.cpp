/*
 * Compresses BGRA frames to JPEG through TurboJPEG, with one compressor handle and one reusable
 * output buffer. A call checks the image, enlarges the buffer if needed, compresses into it and
 * returns a copy of the bytes. Calls share both, so they must not overlap on one encoder.
 */
#include <turbojpeg.h>

#include "platform/jpeg_encoder.hpp"

namespace tessavue {
namespace {

class TurboJpegEncoder final : public JpegEncoder {
 public:
  TurboJpegEncoder() : handle(tjInitCompress()) {}
  ~TurboJpegEncoder() override {
    if (handle) tjDestroy(handle);
    tjFree(buffer);
  }
  TurboJpegEncoder(const TurboJpegEncoder&) = delete;
  TurboJpegEncoder& operator=(const TurboJpegEncoder&) = delete;

  std::optional<Bytes> encode(const BGRAImageView& image, int quality) override {
    if (!handle || !image.data || image.width < 1 || image.height < 1 ||
        image.stride < static_cast<std::size_t>(image.width) * 4 || quality < 1 || quality > 100) {
      return std::nullopt;
    }
    // One worst-case buffer per frame size, kept between frames, so a steady stream allocates
    // nothing here and the library never needs to grow it.
    const unsigned long needed = tjBufSize(image.width, image.height, TJSAMP_420);
    if (needed == static_cast<unsigned long>(-1)) return std::nullopt;
    if (capacity < needed) {
      tjFree(buffer);
      buffer = tjAlloc(static_cast<int>(needed));
      // After a failed allocation capacity is 0, so the next call allocates again rather than
      // compressing into null.
      capacity = buffer ? needed : 0;
      if (!buffer) return std::nullopt;
    }
    // The library overwrites size with the JPEG's length; capacity must go on holding the
    // allocated size.
    unsigned long size = capacity;
    if (tjCompress2(handle, image.data, image.width, static_cast<int>(image.stride), image.height,
                    TJPF_BGRX, &buffer, &size, TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0) {
      return std::nullopt;
    }
    return Bytes(buffer, buffer + size);
  }

 private:
  tjhandle handle;
  unsigned char* buffer = nullptr;
  unsigned long capacity = 0;
};

}  // namespace

std::unique_ptr<JpegEncoder> makeJpegEncoder() { return std::make_unique<TurboJpegEncoder>(); }

}  // namespace tessavue
