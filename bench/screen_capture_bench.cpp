// One 1920×1080 frame through the capture pipeline: the grab of a private Xvfb (pointer drawn in),
// scaling to 1280×720 (also each scaler alone, and straight into the encoder's planes by each
// code path), JPEG encoding (whole, and only the rows of a small change; in a loop and once every
// 33 ms on freshly written planes, as the program meets it), each alone and all in a row;
// libjpeg-turbo's bare encode of the same 1280×720 image for scale; a 3840×2160 screen's scaling
// beside one read of it; both screens scaled (and read) as the capture meets them, just
// written by another core after a frame's pause; and the window's preview made from the planes,
// whole and for a small change, beside libswscale's conversion. Without an X server the grab
// input is synthesized and the grab itself is not measured; each result's label says which.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <immintrin.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "app/host/capture_output.hpp"
#include "app/host/screen_capture.hpp"
#include "bench/desktop_pattern.hpp"
#include "platform/area_scaling.hpp"
#include "platform/image_scaler.hpp"
#include "platform/jpeg_encoder.hpp"
#include "platform/linux/swscale_image_scaler.hpp"
#include "platform/linux/x11_display_capturer.hpp"
#include "platform/preview_pixels.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

struct Bench {
  Bench() : pattern(desktopPattern(screenWidth, screenHeight)) {
    server = testing::XvfbServer::start("1920x1080x24");
    if (server && showPattern()) {
      try {
        grabber = X11FrameGrabber::open(server->display(), /*showsCursor=*/true);
        label = grabber->usesSharedMemory() ? "Xvfb, shared memory" : "Xvfb, plain image requests";
      } catch (const std::exception&) {
        grabber.reset();
      }
    }
    if (!grabber) label = "synthesized grab input (no X server)";
    const auto size = captureSize(screenWidth, screenHeight);
    scaled = BGRAImage::blank(size.width, size.height);
    scaler->scale(pattern.view(), scaled);
  }
  ~Bench() {
    grabber.reset();
    if (display) XCloseDisplay(display);
    if (server) server->process().stop();
  }

  // Covers the screen with a window showing the pattern.
  bool showPattern() {
    display = XOpenDisplay(server->display().c_str());
    if (!display) return false;
    const int screen = DefaultScreen(display);
    if (DefaultDepth(display, screen) != 24) return false;
    const Window root = DefaultRootWindow(display);
    const Pixmap pixmap = XCreatePixmap(display, root, screenWidth, screenHeight, 24);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pattern.bytes.data()), screenWidth,
                                 screenHeight, 32, static_cast<int>(pattern.stride));
    const GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, screenWidth, screenHeight);
    XFreeGC(display, gc);
    image->data = nullptr;  // the pattern's own memory
    XDestroyImage(image);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = pixmap;
    const Window window =
        XCreateWindow(display, root, 0, 0, screenWidth, screenHeight, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
    XMapWindow(display, window);
    XFreePixmap(display, pixmap);
    XSync(display, False);
    return true;
  }

  BGRAImageView grab() { return grabber ? grabber->grab() : pattern.view(); }

  std::optional<testing::XvfbServer> server;
  Display* display = nullptr;
  std::unique_ptr<X11FrameGrabber> grabber;
  std::unique_ptr<ImageScaler> scaler = makeImageScaler();
  std::unique_ptr<JpegEncoder> encoder = makeJpegEncoder();
  BGRAImage pattern;
  BGRAImage scaled;
  std::string label;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

void BM_Grab(benchmark::State& state) {
  auto& b = bench();
  if (!b.grabber) {
    state.SkipWithError("no X server to grab");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(b.grab().data);
  state.SetLabel(b.label);
}
BENCHMARK(BM_Grab)->Unit(benchmark::kMillisecond);

// What the grab costs when only a 200×200 square of the screen changed, the pointer drawn in: the
// reports read, the damage taken, the pointer looked at and the square read. The square is painted
// by another connection outside the timing; CPU time is this thread's (the grabber's).
void BM_GrabSquareChange(benchmark::State& state) {
  auto& b = bench();
  if (!b.grabber) {
    state.SkipWithError("no X server to grab");
    return;
  }
  b.grabber->grabChanges();  // the kept image is whole from here on
  const GC gc = XCreateGC(b.display, DefaultRootWindow(b.display), 0, nullptr);
  unsigned long colour = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    XSetForeground(b.display, gc, colour++ & 0xFFFFFF);
    XFillRectangle(b.display, DefaultRootWindow(b.display), gc, 860, 440, 200, 200);
    XSync(b.display, False);
    state.ResumeTiming();
    b.grabber->collectChanges(/*lookAtPointer=*/false);
    const auto grabbed = b.grabber->grabChanges();
    rows += grabbed.rows.size();
  }
  XFreeGC(b.display, gc);
  benchmark::DoNotOptimize(rows);
  state.SetLabel(b.label);
}
BENCHMARK(BM_GrabSquareChange)->Unit(benchmark::kMicrosecond);

void BM_Scale(benchmark::State& state) {
  auto& b = bench();
  const BGRAImageView source = b.grab();
  for (auto _ : state) {
    // As the stream does it: a fresh frame for every grab, since the pipeline keeps frames.
    auto frame = BGRAImage::blank(b.scaled.width, b.scaled.height);
    benchmark::DoNotOptimize(b.scaler->scale(source, frame));
  }
  state.SetLabel("1920x1080 to 1280x720");
}
BENCHMARK(BM_Scale)->Unit(benchmark::kMillisecond);

// The scalers alone into one reused frame: the exact area averages of the usual ratios (with the
// vector code and the portable one) against libswscale's area filter with its slice threads.
void BM_ScaleAlone(benchmark::State& state, const char* which) {
  auto& b = bench();
  const BGRAImageView source = b.grab();
  auto frame = BGRAImage::blank(b.scaled.width, b.scaled.height);
  const BGRAImageTarget target{frame.bytes.data(), frame.width, frame.height, frame.stride};
  const std::string name = which;
  AreaScaler areas;
  auto library = makeLibraryImageScaler();
  for (auto _ : state) {
    if (name == "areas") {
      benchmark::DoNotOptimize(areas.scale(source, target));
    } else if (name == "areasPortable") {
      benchmark::DoNotOptimize(areas.scale(source, target, AreaScalingCode::portable));
    } else {
      benchmark::DoNotOptimize(library->scaleInto(source, target));
    }
  }
  state.SetLabel(name + ", 1920x1080 to 1280x720");
}
BENCHMARK_CAPTURE(BM_ScaleAlone, areas, "areas")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleAlone, areasPortable, "areasPortable")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleAlone, libswscale, "libswscale")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_Encode(benchmark::State& state) {
  auto& b = bench();
  std::size_t size = 0;
  for (auto _ : state) {
    auto jpeg = b.encoder->encode(b.scaled.view(), CaptureOutput::jpegQuality);
    size = jpeg ? jpeg->size() : 0;
  }
  state.counters["jpegBytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

// The reference: libjpeg-turbo alone on the same image with the same settings.
void BM_BareEncode(benchmark::State& state) {
  auto& b = bench();
  tjhandle handle = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  for (auto _ : state) {
    tjCompress2(handle, b.scaled.bytes.data(), b.scaled.width, static_cast<int>(b.scaled.stride),
                b.scaled.height, TJPF_BGRX, &buffer, &size, TJSAMP_420, CaptureOutput::jpegQuality,
                0);
  }
  tjFree(buffer);
  tjDestroy(handle);
  state.counters["jpegBytes"] = static_cast<double>(size);
}
BENCHMARK(BM_BareEncode)->Unit(benchmark::kMillisecond);

// The stages in a row as the pipeline runs them, with each stage's share: a fresh grab is colder
// in the caches than the same pixels scaled again and again. The frame is scaled straight into
// the encoder's planes and coded whole.
void BM_WholeFrame(benchmark::State& state) {
  auto& b = bench();
  using Clock = std::chrono::steady_clock;
  using Milliseconds = std::chrono::duration<double, std::milli>;
  Milliseconds grabbing{};
  Milliseconds scaling{};
  Milliseconds encoding{};
  auto frame = YUV420Image::blank(b.scaled.width, b.scaled.height);
  for (auto _ : state) {
    const auto start = Clock::now();
    const BGRAImageView pixels = b.grab();
    const auto grabbed = Clock::now();
    b.scaler->scaleToPlanes(pixels, frame, 0, frame.lumaRows);
    const auto scaled = Clock::now();
    benchmark::DoNotOptimize(b.encoder->encodePlanes(frame, CaptureOutput::jpegQuality, {}));
    encoding += Clock::now() - scaled;
    scaling += scaled - grabbed;
    grabbing += grabbed - start;
  }
  const auto frames = static_cast<double>(state.iterations());
  state.counters["grabMs"] = grabbing.count() / frames;
  state.counters["scaleMs"] = scaling.count() / frames;
  state.counters["encodeMs"] = encoding.count() / frames;
  state.SetLabel(b.label);
}
BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMillisecond);

// Straight into the encoder's 4:2:0 planes, by each code the processor runs: the scaling and the
// colour conversion in one pass.
void BM_ScaleToPlanes(benchmark::State& state, AreaScalingCode code) {
  auto& b = bench();
  if (!AreaScaler::supports(code)) {
    state.SkipWithError("this processor does not run that code");
    return;
  }
  const BGRAImageView source = b.grab();
  auto planes = YUV420Image::blank(b.scaled.width, b.scaled.height);
  AreaScaler areas;
  for (auto _ : state) {
    benchmark::DoNotOptimize(areas.scaleToPlanes(source, planes, 0, planes.lumaRows, code));
  }
  state.SetLabel("1920x1080 to 1280x720 planes");
}
BENCHMARK_CAPTURE(BM_ScaleToPlanes, fastest, AreaScalingCode::fastest)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleToPlanes, avx2, AreaScalingCode::avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleToPlanes, sse2, AreaScalingCode::sse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleToPlanes, portable, AreaScalingCode::portable)
    ->Unit(benchmark::kMillisecond);

// The pipeline's encoding from planes, whole (every block changed) and with only the blocks of a
// 200×200 square of the screen changed (re-encoded and spliced into the last frame).
void BM_EncodePlanes(benchmark::State& state) {
  auto& b = bench();
  auto planes = YUV420Image::blank(b.scaled.width, b.scaled.height);
  AreaScaler areas;
  areas.convertToPlanes(b.scaled.view(), planes, 0, planes.lumaRows);
  auto encoder = makeJpegEncoder();
  const bool square = state.range(0) != 0;
  std::vector<bool> changed;
  if (square) changed = squareFrameBlocks(planes.blockColumns(), planes.blockRows());
  std::size_t size = 0;
  encoder->encodePlanes(planes, CaptureOutput::jpegQuality, {});
  for (auto _ : state) {
    auto jpeg = encoder->encodePlanes(planes, CaptureOutput::jpegQuality, changed);
    size = jpeg ? jpeg->size() : 0;
  }
  state.counters["jpegBytes"] = static_cast<double>(size);
  state.SetLabel(square ? "blocks of a 200x200 square" : "whole frame");
}
BENCHMARK(BM_EncodePlanes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Another thread that copies block rows [firstRow, endRow) of `source` into `planes` each time it
// is asked, as the capture thread scales into them: what is read next comes from another core.
class PlaneWriter {
 public:
  PlaneWriter(const YUV420Image& source, YUV420Image& planes, int firstRow, int endRow)
      : source(source), planes(planes), firstRow(firstRow), endRow(endRow) {
    writer = std::thread([this] { run(); });
  }
  ~PlaneWriter() {
    {
      std::lock_guard guard(handOver);
      finished = true;
    }
    turn.notify_all();
    writer.join();
  }
  PlaneWriter(const PlaneWriter&) = delete;
  PlaneWriter& operator=(const PlaneWriter&) = delete;

  // Returns once the rows are written.
  void write() {
    std::unique_lock guard(handOver);
    written = false;
    turn.notify_all();
    turn.wait(guard, [&] { return written; });
  }

 private:
  void run() {
    std::unique_lock guard(handOver);
    while (true) {
      turn.wait(guard, [&] { return !written || finished; });
      if (finished) return;
      const std::size_t lumaFrom = planes.lumaStride * static_cast<std::size_t>(firstRow * 16);
      const std::size_t lumaTo = planes.lumaStride * static_cast<std::size_t>(endRow * 16);
      std::memcpy(planes.luma.data() + lumaFrom, source.luma.data() + lumaFrom, lumaTo - lumaFrom);
      const std::size_t chromaFrom = planes.chromaStride * static_cast<std::size_t>(firstRow * 8);
      const std::size_t chromaTo = planes.chromaStride * static_cast<std::size_t>(endRow * 8);
      std::memcpy(planes.blueDifference.data() + chromaFrom,
                  source.blueDifference.data() + chromaFrom, chromaTo - chromaFrom);
      std::memcpy(planes.redDifference.data() + chromaFrom,
                  source.redDifference.data() + chromaFrom, chromaTo - chromaFrom);
      written = true;
      turn.notify_all();
    }
  }

  const YUV420Image& source;
  YUV420Image& planes;
  const int firstRow;
  const int endRow;
  std::mutex handOver;
  std::condition_variable turn;
  bool written = true;  // the planes hold the picture already: the writer waits for a turn
  bool finished = false;
  std::thread writer;
};

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The same encodings as the program meets them: once every 33 ms, on planes another thread has
// just written (as the capture thread scales into them), so the caches hold neither the pixels nor
// the encoder's own tables and code. The time is the encoding thread's CPU time per frame.
void BM_EncodePlanesPaced(benchmark::State& state) {
  auto& b = bench();
  auto source = YUV420Image::blank(b.scaled.width, b.scaled.height);
  AreaScaler areas;
  areas.convertToPlanes(b.scaled.view(), source, 0, source.lumaRows);
  YUV420Image planes = source;
  auto encoder = makeJpegEncoder();
  const bool square = state.range(0) != 0;
  std::vector<bool> changed;
  int firstRow = 0;
  int endRow = planes.blockRows();
  if (square) {
    firstRow = 293 / 16;
    endRow = 427 / 16 + 1;
    changed = squareFrameBlocks(planes.blockColumns(), planes.blockRows());
  }
  // The writer copies the changed rows in from the source, as the scaler would write them.
  PlaneWriter writer(source, planes, firstRow, endRow);
  encoder->encodePlanes(planes, CaptureOutput::jpegQuality, {});
  std::size_t size = 0;
  for (auto _ : state) {
    writer.write();
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
    const double start = threadCpuSeconds();
    auto jpeg = encoder->encodePlanes(planes, CaptureOutput::jpegQuality, changed);
    state.SetIterationTime(threadCpuSeconds() - start);
    size = jpeg ? jpeg->size() : 0;
    benchmark::DoNotOptimize(jpeg);
  }
  state.counters["jpegBytes"] = static_cast<double>(size);
  state.SetLabel(square ? "blocks of a 200x200 square, every 33 ms" : "whole frame, every 33 ms");
}
BENCHMARK(BM_EncodePlanesPaced)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(150)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The planes back to pixels at the frame's own size, through libjpeg-turbo: what the window's
// preview was made from before it was made at its shown size (below), for comparison.
void BM_PreviewPixels(benchmark::State& state) {
  auto& b = bench();
  auto planes = YUV420Image::blank(b.scaled.width, b.scaled.height);
  AreaScaler areas;
  areas.convertToPlanes(b.scaled.view(), planes, 0, planes.lumaRows);
  for (auto _ : state) benchmark::DoNotOptimize(pixelsOf(planes).bytes.data());
}
BENCHMARK(BM_PreviewPixels)->Unit(benchmark::kMillisecond);

YUV420Image previewFrame() {
  auto& b = bench();
  auto planes = YUV420Image::blank(b.scaled.width, b.scaled.height);
  AreaScaler areas;
  areas.convertToPlanes(b.scaled.view(), planes, 0, planes.lumaRows);
  return planes;
}

BGRAImage previewTarget(int width) {
  return PreviewPixels::blankTarget(width, static_cast<int>(std::lround(width * 9.0 / 16.0)));
}

// The window's preview as it is shown: the planes straight to pixels at the card's size in
// device pixels (606 × 341 in a window of 1100 points, 1212 × 682 on a screen of two device
// pixels a point), and at the frame's own size.
void BM_PreviewPixelsShown(benchmark::State& state) {
  const auto planes = previewFrame();
  auto shown = previewTarget(static_cast<int>(state.range(0)));
  PreviewPixels pixels;
  for (auto _ : state) {
    pixels.draw(planes, shown);
    benchmark::DoNotOptimize(shown.bytes.data());
  }
  state.SetLabel(std::to_string(shown.width) + "x" + std::to_string(shown.height));
}
BENCHMARK(BM_PreviewPixelsShown)->Arg(606)->Arg(1212)->Arg(1280)->Unit(benchmark::kMillisecond);

// The same by the portable code, for processors without AVX2.
void BM_PreviewPixelsShownPortable(benchmark::State& state) {
  const auto planes = previewFrame();
  auto shown = previewTarget(static_cast<int>(state.range(0)));
  PreviewPixels pixels(PreviewPixelsCode::portable);
  for (auto _ : state) {
    pixels.draw(planes, shown);
    benchmark::DoNotOptimize(shown.bytes.data());
  }
  state.SetLabel(std::to_string(shown.width) + "x" + std::to_string(shown.height));
}
BENCHMARK(BM_PreviewPixelsShownPortable)->Arg(606)->Arg(1280)->Unit(benchmark::kMillisecond);

// The screen's 200 × 200 square changing in the middle (134 × 134 pixels of the frame): only the
// part of the shown preview it reaches is made again.
void BM_PreviewPixelsSquare(benchmark::State& state) {
  const auto planes = previewFrame();
  auto shown = previewTarget(606);
  PreviewPixels pixels;
  pixels.draw(planes, shown);
  const PixelArea square{squareFrameLeft, squareFrameTop, squareFrameRight, squareFrameBottom};
  PixelArea area;
  for (auto _ : state) {
    area = PreviewPixels::reach(planes.width, planes.height, shown.width, shown.height, square);
    pixels.drawArea(planes, shown, area);
    benchmark::DoNotOptimize(shown.bytes.data());
  }
  state.SetLabel(std::to_string(area.right - area.left) + "x" +
                 std::to_string(area.bottom - area.top) + " of " + std::to_string(shown.width) +
                 "x" + std::to_string(shown.height));
}
BENCHMARK(BM_PreviewPixelsSquare)->Unit(benchmark::kMillisecond);

// For comparison, what the preview took before it had its own converter: libswscale's
// interpolation between the nearest samples (SWS_FAST_BILINEAR) with full-range BT.601, whole
// pictures only.
struct SwscalePreview {
  SwscalePreview(const YUV420Image& planes, BGRAImage& shown)
      : context(sws_getContext(planes.width, planes.height, AV_PIX_FMT_YUV420P, shown.width,
                               shown.height, AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr,
                               nullptr)),
        in{planes.luma.data(), planes.blueDifference.data(), planes.redDifference.data(), nullptr},
        inStrides{static_cast<int>(planes.lumaStride), static_cast<int>(planes.chromaStride),
                  static_cast<int>(planes.chromaStride), 0},
        out{shown.bytes.data(), nullptr, nullptr, nullptr},
        outStrides{static_cast<int>(shown.stride), 0, 0, 0},
        height(planes.height) {
    if (!context) return;
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    constexpr int unity = 1 << 16;
    sws_setColorspaceDetails(context, coefficients, 1, coefficients, 1, 0, unity, unity);
  }
  ~SwscalePreview() { sws_freeContext(context); }
  SwscalePreview(const SwscalePreview&) = delete;
  SwscalePreview& operator=(const SwscalePreview&) = delete;

  void draw() { sws_scale(context, in, inStrides, 0, height, out, outStrides); }

  SwsContext* context;
  const std::uint8_t* in[4];
  int inStrides[4];
  std::uint8_t* out[4];
  int outStrides[4];
  int height;
};

void BM_PreviewPixelsSwscale(benchmark::State& state) {
  const auto planes = previewFrame();
  auto shown = previewTarget(static_cast<int>(state.range(0)));
  SwscalePreview swscale(planes, shown);
  if (!swscale.context) {
    state.SkipWithError("libswscale refused the sizes");
    return;
  }
  for (auto _ : state) {
    swscale.draw();
    benchmark::DoNotOptimize(shown.bytes.data());
  }
  state.SetLabel(std::to_string(shown.width) + "x" + std::to_string(shown.height));
}
BENCHMARK(BM_PreviewPixelsSwscale)->Arg(606)->Arg(1212)->Arg(1280)->Unit(benchmark::kMillisecond);

// The preview as the program makes it: a while after the last one (33 ms here, 0.2 s there), on
// planes another thread has just written (as the capture thread scales into them), so the caches
// hold neither the planes nor the converter's tables. The time is the converting thread's CPU time.
// The argument: 0 for the preview's converter, 1 for libswscale's.
void BM_PreviewPixelsPaced(benchmark::State& state) {
  const auto source = previewFrame();
  YUV420Image planes = source;
  auto shown = previewTarget(606);
  const bool library = state.range(0) != 0;
  PreviewPixels pixels;
  SwscalePreview swscale(planes, shown);
  PlaneWriter writer(source, planes, 0, planes.blockRows());
  for (auto _ : state) {
    writer.write();
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
    const double start = threadCpuSeconds();
    if (library) {
      swscale.draw();
    } else {
      pixels.draw(planes, shown);
    }
    state.SetIterationTime(threadCpuSeconds() - start);
    benchmark::DoNotOptimize(shown.bytes.data());
  }
  state.SetLabel(std::string(library ? "libswscale" : "own converter") + ", 606x341 every 33 ms");
}
BENCHMARK(BM_PreviewPixelsPaced)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(150)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A 3840×2160 screen: the scaler alone (3:1 on both axes, into planes) beside one read of the
// source, the least any scaler must do.
struct LargeScreen {
  BGRAImage pattern = desktopPattern(3840, 2160);
};
LargeScreen& largeScreen() {
  static LargeScreen instance;
  return instance;
}

void BM_LargeScreenScaleToPlanes(benchmark::State& state, AreaScalingCode code) {
  const BGRAImage& source = largeScreen().pattern;
  if (!AreaScaler::supports(code)) {
    state.SkipWithError("this processor does not run that code");
    return;
  }
  auto planes = YUV420Image::blank(1280, 720);
  AreaScaler areas;
  for (auto _ : state) {
    benchmark::DoNotOptimize(areas.scaleToPlanes(source.view(), planes, 0, planes.lumaRows, code));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(source.bytes.size()));
  state.SetLabel("3840x2160 to 1280x720 planes");
}
BENCHMARK_CAPTURE(BM_LargeScreenScaleToPlanes, fastest, AreaScalingCode::fastest)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargeScreenScaleToPlanes, sse2, AreaScalingCode::sse2)
    ->Unit(benchmark::kMillisecond);

// One read of the 3840×2160 source, 32 bytes at a time, each summed so nothing is skipped.
[[gnu::target("avx2")]] std::uint64_t readOnce(const std::uint8_t* data, std::size_t size) {
  __m256i sum = _mm256_setzero_si256();
  for (std::size_t i = 0; i + 32 <= size; i += 32) {
    sum = _mm256_add_epi64(
        sum, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i)),
                             _mm256_setzero_si256()));
  }
  alignas(32) std::uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

void BM_LargeScreenReadOnce(benchmark::State& state) {
  const BGRAImage& source = largeScreen().pattern;
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("the read is written for AVX2");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(readOnce(source.bytes.data(), source.bytes.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(source.bytes.size()));
  state.SetLabel("3840x2160, the floor of any scaler");
}
BENCHMARK(BM_LargeScreenReadOnce)->Unit(benchmark::kMillisecond);

// The scaler as the running program meets it: the source was just written by another core (the X
// server copying the screen into the shared segment, row by row), the planes were last read by
// another core (the encoder), and a frame interval has passed since the last scale. Each
// iteration's time is the scaling thread's own CPU time for the scale; the wall time is a counter.
struct FreshSourceScaling {
  // The two threads on different processors, so that the source really arrives from elsewhere.
  // False when the process may run on one processor only.
  static bool pickProcessors(int& writer, int& scaler) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
    }
    if (processors.size() < 2) return false;
    writer = processors[processors.size() / 2];
    scaler =
        processors[processors.size() / 2 + 1 < processors.size() ? processors.size() / 2 + 1 : 0];
    return true;
  }

  static bool pin(pthread_t thread, int cpu) {
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    return pthread_setaffinity_np(thread, sizeof only, &only) == 0;
  }

  static double threadCpuMs() { return threadCpuSeconds() * 1e3; }

  explicit FreshSourceScaling(const BGRAImage& screen)
      : screen(screen), segment(BGRAImage::blank(screen.width, screen.height)) {}

  ~FreshSourceScaling() {
    {
      const std::lock_guard lock(mutex);
      quitting = true;
    }
    wake.notify_all();
    if (writer.joinable()) writer.join();
  }

  bool start(int writerProcessor) {
    writer = std::thread([this] { writeWhenAsked(); });
    return pin(writer.native_handle(), writerProcessor);
  }

  // Reads the planes the way the encoder does, then copies the screen into the segment row by
  // row, as the X server answers a grab.
  void writeWhenAsked() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return quitting || asked; });
      if (quitting) return;
      if (planes) {
        benchmark::DoNotOptimize(
            sumOf(planes->luma.data(), planes->luma.size()) +
            sumOf(planes->blueDifference.data(), planes->blueDifference.size()) +
            sumOf(planes->redDifference.data(), planes->redDifference.size()));
      }
      for (int y = 0; y < screen.height; ++y) {
        std::memcpy(segment.row(y),
                    screen.bytes.data() + screen.stride * static_cast<std::size_t>(y),
                    static_cast<std::size_t>(screen.width) * 4);
      }
      asked = false;
      done.notify_all();
    }
  }

  static std::uint64_t sumOf(const std::uint8_t* data, std::size_t size) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < size; i += 64) sum += data[i];
    return sum;
  }

  void writeSource(const YUV420Image* lastPlanes) {
    std::unique_lock lock(mutex);
    planes = lastPlanes;
    asked = true;
    wake.notify_all();
    done.wait(lock, [this] { return !asked; });
  }

  const BGRAImage& screen;
  BGRAImage segment;
  const YUV420Image* planes = nullptr;
  std::thread writer;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  bool asked = false;
  bool quitting = false;
};

// The second argument: 0 scales, 1 only reads the source once (the floor of any scaler there).
void BM_ScaleToPlanesFreshSource(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0));
  const bool readOnly = state.range(1) != 0;
  const BGRAImage& screen = height == 2160 ? largeScreen().pattern : bench().pattern;
  if (readOnly && !__builtin_cpu_supports("avx2")) {
    state.SkipWithError("the read is written for AVX2");
    return;
  }
  int writerProcessor = 0;
  int scalerProcessor = 0;
  if (!FreshSourceScaling::pickProcessors(writerProcessor, scalerProcessor)) {
    state.SkipWithError("needs two processors");
    return;
  }
  cpu_set_t before;
  pthread_getaffinity_np(pthread_self(), sizeof before, &before);
  FreshSourceScaling fresh(screen);
  if (!fresh.start(writerProcessor) || !FreshSourceScaling::pin(pthread_self(), scalerProcessor)) {
    state.SkipWithError("the threads cannot be placed on processors of their own");
    return;
  }
  // Frames go round a small pool, as in the capture.
  std::vector<YUV420Image> pool;
  for (int i = 0; i < 3; ++i) pool.push_back(YUV420Image::blank(1280, 720));
  AreaScaler areas;
  double wallMs = 0;
  std::vector<double> cpuMs;
  std::size_t next = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    YUV420Image& planes = pool[next];
    fresh.writeSource(&pool[(next + pool.size() - 1) % pool.size()]);
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = FreshSourceScaling::threadCpuMs();
    if (readOnly) {
      benchmark::DoNotOptimize(readOnce(fresh.segment.bytes.data(), fresh.segment.bytes.size()));
    } else {
      benchmark::DoNotOptimize(
          areas.scaleToPlanes(fresh.segment.view(), planes, 0, planes.lumaRows));
    }
    const double cpu = FreshSourceScaling::threadCpuMs() - cpuStart;
    wallMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart)
            .count();
    state.SetIterationTime(cpu / 1e3);
    cpuMs.push_back(cpu);
    next = (next + 1) % pool.size();
  }
  pthread_setaffinity_np(pthread_self(), sizeof before, &before);
  state.counters["wallMs"] = wallMs / static_cast<double>(state.iterations());
  // The mean of a hundred frames moves with whatever else the machine runs; the median less.
  std::sort(cpuMs.begin(), cpuMs.end());
  if (!cpuMs.empty()) state.counters["medianCpuMs"] = cpuMs[cpuMs.size() / 2];
  state.SetLabel(std::to_string(screen.width) + "x" + std::to_string(screen.height) +
                 " written by another core, " + (readOnly ? "read once" : "scaled") +
                 " after a frame's pause; thread CPU");
}
BENCHMARK(BM_ScaleToPlanesFreshSource)
    ->Args({1080, 0})
    ->Args({1080, 1})
    ->Args({2160, 0})
    ->Args({2160, 1})
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavue
