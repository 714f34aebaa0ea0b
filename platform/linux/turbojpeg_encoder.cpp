#include <turbojpeg.h>

// libjpeg's own interface, for what TurboJPEG 2 does not offer: raw 4:2:0 input with a restart
// interval. jpeglib.h needs the C library's FILE and size_t declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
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

// Writes the compressed bytes into a buffer kept between frames, from a given offset on (what lies
// before it is kept), doubling the buffer when it is full.
struct Destination {
  jpeg_destination_mgr manager{};
  Bytes* buffer = nullptr;
  std::size_t from = 0;  // where the next picture starts
  std::size_t used = 0;  // where the last picture ended

  // How far into `buffer` the library has written.
  std::size_t written() const {
    return static_cast<std::size_t>(manager.next_output_byte - buffer->data());
  }
};

constexpr std::size_t initialDestinationSize = 1 << 16;

void startDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  if (destination->buffer->size() < destination->from + initialDestinationSize) {
    destination->buffer->resize(destination->from + initialDestinationSize);
  }
  destination->used = destination->from;
  destination->manager.next_output_byte = destination->buffer->data() + destination->from;
  destination->manager.free_in_buffer = destination->buffer->size() - destination->from;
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
  destination->used = destination->written();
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

// The offset of the first restart marker in `coded` at or after `from`; `coded.size()` when there
// is none. Within coded data a 0xFF byte is always followed by 0x00, so a marker is never misread;
// the search hops between 0xFF bytes.
std::size_t restartMarkerAfter(ByteView coded, std::size_t from) {
  for (std::size_t i = from; i + 1 < coded.size();) {
    const void* found = std::memchr(coded.data() + i, 0xFF, coded.size() - 1 - i);
    if (!found) break;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - coded.data());
    if (coded[i + 1] >= 0xD0 && coded[i + 1] <= 0xD7) return i;
    ++i;
  }
  return coded.size();
}

// Where one segment's coded data lies in the encoder's store.
struct Segment {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// The blocks of one restart segment: the divisor of the blocks across nearest 16 (256 pixels;
// the smaller of two equally near) and at least 8, so that a change of a few blocks codes few
// others again; the whole row when there is no such divisor.
int segmentBlocksFor(int columns) {
  constexpr int aim = 16;
  int best = 0;
  for (int blocks = 8; blocks <= columns; ++blocks) {
    if (columns % blocks == 0 && (best == 0 || std::abs(blocks - aim) < std::abs(best - aim))) {
      best = blocks;
    }
  }
  return best == 0 ? columns : best;
}

// Rows of blocks to code again over the same range of segments [first, end).
struct Part {
  int first = 0;
  int end = 0;
  std::vector<int> rows;  // ascending
};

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
    destination.buffer = &store;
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

  std::optional<Bytes> encodePlanes(const YUV420Image& image, int quality,
                                    const std::vector<bool>& changedBlocks) override {
    if (!compressorReady || !usable(image) || quality < 1 || quality > 100) return std::nullopt;
    const int rows = image.blockRows();
    const int columns = image.blockColumns();
    const bool sameKind = !segments.empty() && image.width == codedWidth &&
                          image.height == codedHeight && quality == codedQuality;
    if (!sameKind ||
        changedBlocks.size() !=
            static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) ||
        std::all_of(changedBlocks.begin(), changedBlocks.end(), [](bool block) { return block; })) {
      return encodeWhole(image, quality);
    }
    findParts(changedBlocks, rows, columns);
    for (std::size_t index = 0; index < partsUsed; ++index) {
      const Part& part = parts[index];
      // The changed segments of these rows are coded after the store's as one picture of their
      // own with the same settings: its segments are exactly the ones the whole picture has.
      if (!compressPart(image, quality, part, storeUsed) || !findSegments(part, storeUsed)) {
        segments.clear();
        return std::nullopt;
      }
      storeUsed = destination.used;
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

  // Per changed row, the segments from its first changed one to its last (the unchanged ones
  // among them code to the same bytes again); rows with the same range make one part.
  void findParts(const std::vector<bool>& changedBlocks, int rows, int columns) {
    for (Part& part : parts) part.rows.clear();
    std::size_t& used = partsUsed;
    used = 0;
    for (int row = 0; row < rows; ++row) {
      const auto flags = changedBlocks.begin() + static_cast<std::ptrdiff_t>(row) * columns;
      const auto firstBlock = std::find(flags, flags + columns, true);
      if (firstBlock == flags + columns) continue;
      const auto endBlock = std::find(std::make_reverse_iterator(flags + columns),
                                      std::make_reverse_iterator(flags), true)
                                .base();
      const int first = static_cast<int>(firstBlock - flags) / segmentBlocks;
      const int end = (static_cast<int>(endBlock - flags) + segmentBlocks - 1) / segmentBlocks;
      std::size_t index = 0;
      while (index < used && (parts[index].first != first || parts[index].end != end)) ++index;
      if (index == used) {
        if (used == parts.size()) parts.emplace_back();
        parts[used].first = first;
        parts[used].end = end;
        ++used;
      }
      parts[index].rows.push_back(row);
    }
    // Each part is a picture with a header of its own to set up and write: changes scattered
    // over many ranges are coded as one part over all their segments instead.
    constexpr std::size_t mostParts = 4;
    if (used <= mostParts) return;
    Part& all = parts.front();
    for (std::size_t index = 1; index < used; ++index) {
      all.first = std::min(all.first, parts[index].first);
      all.end = std::max(all.end, parts[index].end);
      all.rows.insert(all.rows.end(), parts[index].rows.begin(), parts[index].rows.end());
    }
    std::sort(all.rows.begin(), all.rows.end());
    used = 1;
  }

  // The whole picture goes to the start of the store, where its header and segments stay for
  // the frames spliced from it.
  std::optional<Bytes> encodeWhole(const YUV420Image& image, int quality) {
    segments.clear();
    storeUsed = 0;
    const int rows = image.blockRows();
    segmentBlocks = segmentBlocksFor(image.blockColumns());
    segmentsPerRow = image.blockColumns() / segmentBlocks;
    if (parts.empty()) parts.emplace_back();
    partsUsed = 1;
    Part& whole = parts.front();
    whole.first = 0;
    whole.end = segmentsPerRow;
    whole.rows.resize(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) whole.rows[static_cast<std::size_t>(row)] = row;
    segments.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(segmentsPerRow));
    if (!compressPart(image, quality, whole, 0) || !findSegments(whole, 0)) {
      segments.clear();
      return std::nullopt;
    }
    headerSize = segments.front().offset;
    storeUsed = destination.used;
    codedWidth = image.width;
    codedHeight = image.height;
    codedQuality = quality;
    return Bytes(store.begin(), store.begin() + static_cast<std::ptrdiff_t>(storeUsed));
  }

  // Notes where each segment of `part` lies in the picture just coded from `from` on: the scan
  // after the header, cut at its restart markers and ended by EOI. The search for the marker
  // after a row's last segment starts where the library's output stood once that row was coded,
  // so it passes only the last few bytes of the row.
  bool findSegments(const Part& part, std::size_t from) {
    const ByteView coded(store.data() + from, destination.used - from);
    const std::size_t start = scanStart(coded);
    if (!start || coded.size() < start + 2) return false;
    const ByteView scan = coded.first(coded.size() - 2);
    std::size_t begin = start;
    for (std::size_t index = 0; index < part.rows.size(); ++index) {
      const std::size_t rowStart =
          static_cast<std::size_t>(part.rows[index]) * static_cast<std::size_t>(segmentsPerRow);
      for (int column = part.first; column < part.end; ++column) {
        const bool lastOfRow = column + 1 == part.end;
        std::size_t end = scan.size();
        if (!lastOfRow || index + 1 < part.rows.size()) {
          end = restartMarkerAfter(scan,
                                   lastOfRow ? std::max(begin, rowsCodedTo[index] - from) : begin);
          if (end == scan.size()) return false;
        } else if (restartMarkerAfter(scan, begin) != scan.size()) {
          return false;
        }
        segments[rowStart + static_cast<std::size_t>(column)] = Segment{from + begin, end - begin};
        begin = end + 2;
      }
    }
    return true;
  }

  // The header, each segment with the restart marker numbered as the whole picture numbers it,
  // and the end marker. When the store holds much more than one picture, the new frame becomes
  // the store, so that it never grows beyond a few pictures.
  Bytes assemble() {
    // A marker between each two segments, and the end marker.
    std::size_t size = headerSize + 2 * segments.size();
    for (const auto& segment : segments) size += segment.size;
    Bytes jpeg;
    jpeg.reserve(size);  // filled by copies only: never zeroed first
    const auto append = [&jpeg](const std::uint8_t* from, std::size_t count) {
      jpeg.insert(jpeg.end(), from, from + count);
    };
    append(store.data(), headerSize);
    const bool compact = storeUsed > 2 * size;
    for (std::size_t index = 0; index < segments.size(); ++index) {
      if (index > 0) {
        const std::uint8_t marker[2] = {0xFF, static_cast<std::uint8_t>(0xD0 + (index - 1) % 8)};
        append(marker, 2);
      }
      Segment& segment = segments[index];
      const std::size_t at = jpeg.size();
      append(store.data() + segment.offset, segment.size);
      if (compact) segment.offset = at;
    }
    const std::uint8_t end[2] = {0xFF, 0xD9};
    append(end, 2);
    if (compact) {
      std::memcpy(store.data(), jpeg.data(), size);
      storeUsed = size;
    }
    return jpeg;
  }

  // Codes the segments of `part` of `image` as one picture into the store from `from` on: as
  // wide as those segments, the last one reaching the picture's right edge as the whole
  // picture's last does, and as high as the rows, the image's last row keeping the picture's own
  // remainder of lines, so the blocks beyond the picture are made as the whole picture's are.
  bool compressPart(const YUV420Image& image, int quality, const Part& part, std::size_t from) {
    // Nothing of this frame lives across the jump: the work is in a call of its own.
    if (setjmp(errors.jump) != 0) {
      jpeg_abort_compress(&info);
      settingsQuality = 0;
      return false;
    }
    return compressPartUnguarded(image, quality, part, from);
  }

  [[gnu::noinline]] bool compressPartUnguarded(const YUV420Image& image, int quality,
                                               const Part& part, std::size_t from) {
    const int rows = image.blockRows();
    const int count = static_cast<int>(part.rows.size());
    const int height =
        part.rows.back() + 1 < rows
            ? count * blockRowHeight
            : (count - 1) * blockRowHeight + (image.height - (rows - 1) * blockRowHeight);
    const int left = part.first * segmentBlocks * blockRowHeight;
    const int width = part.end == segmentsPerRow
                          ? image.width - left
                          : (part.end - part.first) * segmentBlocks * blockRowHeight;
    JSAMPROW luma[blockRowHeight];
    JSAMPROW blue[blockRowHeight / 2];
    JSAMPROW red[blockRowHeight / 2];
    JSAMPARRAY planes[3] = {luma, blue, red};
    if (settingsQuality != quality) configure(quality);
    // The settings stay from one picture to the next; only the size and the interval (one row
    // of this picture's segments apart) are the picture's own.
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.restart_in_rows = 0;
    info.restart_interval = static_cast<unsigned int>(segmentBlocks);
    destination.from = from;
    jpeg_start_compress(&info, TRUE);
    rowsCodedTo.resize(part.rows.size());
    auto* lumaBase = const_cast<JSAMPLE*>(image.luma.data()) + left;
    auto* blueBase = const_cast<JSAMPLE*>(image.blueDifference.data()) + left / 2;
    auto* redBase = const_cast<JSAMPLE*>(image.redDifference.data()) + left / 2;
    const auto paddedWidth =
        static_cast<std::size_t>((width + blockRowHeight - 1) / blockRowHeight * blockRowHeight);
    for (std::size_t index = 0; index < part.rows.size(); ++index) {
      const int row = part.rows[index];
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
      readBlockRow(planes, paddedWidth);
      if (jpeg_write_raw_data(&info, planes, blockRowHeight) != blockRowHeight) {
        jpeg_abort_compress(&info);
        return false;
      }
      rowsCodedTo[index] = destination.written();
    }
    jpeg_finish_compress(&info);
    return true;
  }

  // The encoding settings; the library keeps them from one picture to the next.
  void configure(int quality) {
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
    settingsQuality = quality;
  }

  // The planes were written on another core a moment ago. The library reads them eight lines
  // at a time, eight bytes from each, and waits on memory at almost every block; prefetch
  // instructions did not help here (measured), plain reads of one byte of every line just before
  // the row is coded do: they run many misses at once, so the row is in the cache when coded.
  // `width` is the luma bytes of each line to be coded (a whole number of blocks).
  static void readBlockRow(JSAMPARRAY planes[3], std::size_t width) {
    constexpr std::size_t cacheLine = 64;
    std::uint8_t seen = 0;
    const auto read = [&seen](const std::uint8_t* from, std::size_t size) {
      for (std::size_t at = 0; at < size; at += cacheLine) seen |= from[at];
      seen |= from[size - 1];
    };
    for (int line = 0; line < blockRowHeight; ++line) read(planes[0][line], width);
    for (int line = 0; line < blockRowHeight / 2; ++line) {
      read(planes[1][line], width / 2);
      read(planes[2][line], width / 2);
    }
    asm volatile("" : : "r"(seen));
  }

  tjhandle handle;
  unsigned char* buffer = nullptr;
  unsigned long capacity = 0;

  jpeg_compress_struct info{};
  ErrorManager errors;
  Destination destination;
  bool compressorReady = false;
  int settingsQuality = 0;  // the quality `info` is set up for; 0: not set up

  // The last whole picture's header and segments at the start, then the segments coded since,
  // each picture of them with its own header around it; `segments` says, row by row, which
  // bytes are each segment's now.
  Bytes store;
  std::size_t storeUsed = 0;
  std::size_t headerSize = 0;
  std::vector<Segment> segments;
  int codedWidth = 0;
  int codedHeight = 0;
  int codedQuality = 0;
  int segmentBlocks = 1;  // blocks across one segment
  int segmentsPerRow = 1;
  // Kept between frames: the parts being coded, and where the output stood after each row.
  std::vector<Part> parts;  // the first `partsUsed` are this frame's
  std::size_t partsUsed = 0;
  std::vector<std::size_t> rowsCodedTo;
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
