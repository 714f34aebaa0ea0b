#include <turbojpeg.h>

// libjpeg's own interface, for what TurboJPEG 2 does not offer: raw 4:2:0 input with a restart
// interval. jpeglib.h needs the C library's FILE and size_t declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/jpeg_encoder.hpp"

namespace tessavue {
namespace {

constexpr int blockRowHeight = YUV420Image::blockRowHeight;

// libjpeg reports errors by calling `error_exit`, which must not return; ours jumps back to the
// call that started the encoding.
struct ErrorManager {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
};

[[noreturn]] void jumpOnError(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(errors->jump, 1);
}

void ignoreMessage(j_common_ptr) {}

// Writes the compressed bytes into a buffer kept between frames, doubling it when it is full.
struct Destination {
  jpeg_destination_mgr manager{};
  Bytes* buffer = nullptr;
  std::size_t used = 0;
};

constexpr std::size_t initialDestinationSize = 1 << 16;

void startDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  if (destination->buffer->size() < initialDestinationSize) {
    destination->buffer->resize(initialDestinationSize);
  }
  destination->used = 0;
  destination->manager.next_output_byte = destination->buffer->data();
  destination->manager.free_in_buffer = destination->buffer->size();
}

boolean growDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  // Called when the whole buffer is full.
  const std::size_t full = destination->buffer->size();
  destination->buffer->resize(full * 2);
  destination->manager.next_output_byte = destination->buffer->data() + full;
  destination->manager.free_in_buffer = destination->buffer->size() - full;
  return TRUE;
}

void finishDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  destination->used = destination->buffer->size() - destination->manager.free_in_buffer;
}

// Where a JPEG's scan begins (after its header, the SOS segment included); 0 when not found.
std::size_t scanStart(ByteView jpeg) {
  std::size_t at = 2;  // after SOI
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return 0;
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    at += 2 + length;
    if (marker == 0xDA) return at <= jpeg.size() ? at : 0;
  }
  return 0;
}

// Splits a scan (without EOI) at its restart markers; the markers themselves are dropped. Within
// coded data a 0xFF byte is always followed by 0x00, so a marker is never misread.
std::vector<ByteView> splitAtRestarts(ByteView scan, std::size_t expectedParts) {
  std::vector<ByteView> parts;
  parts.reserve(expectedParts);
  std::size_t begin = 0;
  // Coded data holds a 0xFF only before a stuffed zero or a marker: the search hops between them.
  for (std::size_t i = 0; i + 1 < scan.size();) {
    const void* found = std::memchr(scan.data() + i, 0xFF, scan.size() - 1 - i);
    if (!found) break;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - scan.data());
    if (scan[i + 1] >= 0xD0 && scan[i + 1] <= 0xD7) {
      parts.push_back(scan.subspan(begin, i - begin));
      begin = i + 2;
      i += 2;
    } else {
      ++i;
    }
  }
  parts.push_back(scan.subspan(begin));
  return parts;
}

class TurboJpegEncoder final : public JpegEncoder {
 public:
  TurboJpegEncoder() : handle(tjInitCompress()) {
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jumpOnError;
    errors.manager.output_message = ignoreMessage;
    if (setjmp(errors.jump) != 0) {
      jpeg_destroy_compress(&info);
      compressorReady = false;
      return;
    }
    jpeg_create_compress(&info);
    destination.manager.init_destination = startDestination;
    destination.manager.empty_output_buffer = growDestination;
    destination.manager.term_destination = finishDestination;
    destination.buffer = &output;
    info.dest = &destination.manager;
    compressorReady = true;
  }
  ~TurboJpegEncoder() override {
    if (handle) tjDestroy(handle);
    tjFree(buffer);
    if (compressorReady) jpeg_destroy_compress(&info);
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
      capacity = buffer ? needed : 0;
      if (!buffer) return std::nullopt;
    }
    unsigned long size = capacity;
    if (tjCompress2(handle, image.data, image.width, static_cast<int>(image.stride), image.height,
                    TJPF_BGRX, &buffer, &size, TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0) {
      return std::nullopt;
    }
    return Bytes(buffer, buffer + size);
  }

  std::optional<Bytes> encodePlanes(const YUV420Image& image, int quality,
                                    const std::vector<bool>& changedRows) override {
    if (!compressorReady || !usable(image) || quality < 1 || quality > 100) return std::nullopt;
    const int rows = image.blockRows();
    const bool sameKind = !segments.empty() && image.width == codedWidth &&
                          image.height == codedHeight && quality == codedQuality &&
                          static_cast<int>(segments.size()) == rows;
    if (!sameKind || changedRows.size() != static_cast<std::size_t>(rows) ||
        std::all_of(changedRows.begin(), changedRows.end(), [](bool row) { return row; })) {
      return encodeWhole(image, quality);
    }
    // Each run of changed rows is coded as a picture of its own with the same settings: its
    // segments are exactly the ones the whole picture would have.
    for (int first = 0; first < rows;) {
      if (!changedRows[static_cast<std::size_t>(first)]) {
        ++first;
        continue;
      }
      int end = first + 1;
      while (end < rows && changedRows[static_cast<std::size_t>(end)]) ++end;
      if (!compressRows(image, quality, first, end)) {
        segments.clear();
        return std::nullopt;
      }
      const ByteView coded(output.data(), destination.used);
      const std::size_t start = scanStart(coded);
      const auto parts = start && coded.size() >= start + 2
                             ? splitAtRestarts(coded.subspan(start, coded.size() - start - 2),
                                               static_cast<std::size_t>(end - first))
                             : std::vector<ByteView>{};
      if (parts.size() != static_cast<std::size_t>(end - first)) {
        segments.clear();
        return std::nullopt;
      }
      for (int row = first; row < end; ++row) {
        const ByteView part = parts[static_cast<std::size_t>(row - first)];
        segments[static_cast<std::size_t>(row)].assign(part.begin(), part.end());
      }
      first = end;
    }
    return assemble();
  }

 private:
  static bool usable(const YUV420Image& image) {
    return image.width >= 1 && image.height >= 1 && image.width <= BGRAImage::maximumSide &&
           image.height <= BGRAImage::maximumSide && image.lumaStride % blockRowHeight == 0 &&
           image.lumaStride >= static_cast<std::size_t>(image.width) &&
           image.lumaRows % blockRowHeight == 0 && image.lumaRows >= image.height &&
           image.lumaRows - image.height < blockRowHeight &&
           image.chromaStride * 2 == image.lumaStride && image.chromaRows * 2 == image.lumaRows &&
           image.luma.size() >= image.lumaStride * static_cast<std::size_t>(image.lumaRows) &&
           image.blueDifference.size() >=
               image.chromaStride * static_cast<std::size_t>(image.chromaRows) &&
           image.redDifference.size() >= image.blueDifference.size();
  }

  std::optional<Bytes> encodeWhole(const YUV420Image& image, int quality) {
    segments.clear();
    const int rows = image.blockRows();
    if (!compressRows(image, quality, 0, rows)) return std::nullopt;
    const ByteView coded(output.data(), destination.used);
    const std::size_t start = scanStart(coded);
    if (!start || coded.size() < start + 2) return std::nullopt;
    const auto parts = splitAtRestarts(coded.subspan(start, coded.size() - start - 2),
                                       static_cast<std::size_t>(rows));
    if (parts.size() != static_cast<std::size_t>(rows)) return std::nullopt;
    header.assign(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(start));
    segments.resize(parts.size());
    for (std::size_t row = 0; row < parts.size(); ++row) {
      segments[row].assign(parts[row].begin(), parts[row].end());
    }
    codedWidth = image.width;
    codedHeight = image.height;
    codedQuality = quality;
    return Bytes(coded.begin(), coded.end());
  }

  // The header, each row's segment with the restart marker numbered as the whole picture numbers
  // it, and the end marker.
  Bytes assemble() const {
    std::size_t size = header.size() + 2;
    for (const auto& segment : segments) size += segment.size() + 2;
    Bytes jpeg;
    jpeg.reserve(size);
    jpeg.insert(jpeg.end(), header.begin(), header.end());
    for (std::size_t row = 0; row < segments.size(); ++row) {
      if (row > 0) {
        jpeg.push_back(0xFF);
        jpeg.push_back(static_cast<std::uint8_t>(0xD0 + (row - 1) % 8));
      }
      jpeg.insert(jpeg.end(), segments[row].begin(), segments[row].end());
    }
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    return jpeg;
  }

  // Codes rows of blocks [first, end) of `image` as one picture into `output`. The last row keeps
  // the picture's own remainder of lines, so its blocks below the picture are made as the whole
  // picture's are.
  bool compressRows(const YUV420Image& image, int quality, int first, int end) {
    // Nothing of this frame lives across the jump: the work is in a call of its own.
    if (setjmp(errors.jump) != 0) {
      jpeg_abort_compress(&info);
      return false;
    }
    return compressRowsUnguarded(image, quality, first, end);
  }

  [[gnu::noinline]] bool compressRowsUnguarded(const YUV420Image& image, int quality, int first,
                                               int end) {
    const int rows = image.blockRows();
    const int height = end < rows ? (end - first) * blockRowHeight
                                  : (end - first - 1) * blockRowHeight +
                                        (image.height - (rows - 1) * blockRowHeight);
    JSAMPROW luma[blockRowHeight];
    JSAMPROW blue[blockRowHeight / 2];
    JSAMPROW red[blockRowHeight / 2];
    JSAMPARRAY planes[3] = {luma, blue, red};
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_YCbCr);
    jpeg_set_quality(&info, quality, TRUE);
    info.raw_data_in = TRUE;
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 2;
    for (int component = 1; component < 3; ++component) {
      info.comp_info[component].h_samp_factor = 1;
      info.comp_info[component].v_samp_factor = 1;
    }
    info.dct_method = JDCT_ISLOW;
    info.optimize_coding = FALSE;
    info.restart_in_rows = 1;
    jpeg_start_compress(&info, TRUE);
    auto* lumaBase = const_cast<JSAMPLE*>(image.luma.data());
    auto* blueBase = const_cast<JSAMPLE*>(image.blueDifference.data());
    auto* redBase = const_cast<JSAMPLE*>(image.redDifference.data());
    for (int row = first; row < end; ++row) {
      for (int line = 0; line < blockRowHeight; ++line) {
        luma[line] =
            lumaBase + image.lumaStride * static_cast<std::size_t>(row * blockRowHeight + line);
      }
      for (int line = 0; line < blockRowHeight / 2; ++line) {
        const std::size_t at =
            image.chromaStride * static_cast<std::size_t>(row * blockRowHeight / 2 + line);
        blue[line] = blueBase + at;
        red[line] = redBase + at;
      }
      if (row + 1 < end) prefetchBlockRow(image, row + 1);
      if (jpeg_write_raw_data(&info, planes, blockRowHeight) != blockRowHeight) {
        jpeg_abort_compress(&info);
        return false;
      }
    }
    jpeg_finish_compress(&info);
    return true;
  }

  // The planes were written on another core: the next row of blocks is asked for while this one
  // is coded, so the transform's reads across sixteen lines do not wait on memory.
  static void prefetchBlockRow(const YUV420Image& image, int row) {
    constexpr std::size_t line = 64;
    for (int y = 0; y < blockRowHeight; ++y) {
      const std::uint8_t* luma =
          image.luma.data() + image.lumaStride * static_cast<std::size_t>(row * blockRowHeight + y);
      for (std::size_t x = 0; x < image.lumaStride; x += line) __builtin_prefetch(luma + x);
    }
    for (int y = 0; y < blockRowHeight / 2; ++y) {
      const std::size_t at =
          image.chromaStride * static_cast<std::size_t>(row * blockRowHeight / 2 + y);
      for (std::size_t x = 0; x < image.chromaStride; x += line) {
        __builtin_prefetch(image.blueDifference.data() + at + x);
        __builtin_prefetch(image.redDifference.data() + at + x);
      }
    }
  }

  tjhandle handle;
  unsigned char* buffer = nullptr;
  unsigned long capacity = 0;

  jpeg_compress_struct info{};
  ErrorManager errors;
  Destination destination;
  bool compressorReady = false;
  Bytes output;  // the newest compressed picture or run of rows

  // The last result, by rows of blocks.
  Bytes header;
  std::vector<Bytes> segments;
  int codedWidth = 0;
  int codedHeight = 0;
  int codedQuality = 0;
};

}  // namespace

std::unique_ptr<JpegEncoder> makeJpegEncoder() { return std::make_unique<TurboJpegEncoder>(); }

namespace {

void decodePlanes(const YUV420Image& image, BGRAImage& pixels) {
  tjhandle decoder = tjInitDecompress();
  if (!decoder) return;
  const unsigned char* planes[3] = {image.luma.data(), image.blueDifference.data(),
                                    image.redDifference.data()};
  const int strides[3] = {static_cast<int>(image.lumaStride), static_cast<int>(image.chromaStride),
                          static_cast<int>(image.chromaStride)};
  tjDecodeYUVPlanes(decoder, planes, strides, TJSAMP_420, pixels.bytes.data(), image.width,
                    static_cast<int>(pixels.stride), image.height, TJPF_BGRA, TJFLAG_FASTUPSAMPLE);
  tjDestroy(decoder);
}

}  // namespace

BGRAImage pixelsOf(const YUV420Image& image) {
  BGRAImage pixels = BGRAImage::blank(image.width, image.height);
  decodePlanes(image, pixels);
  return pixels;
}

}  // namespace tessavue
