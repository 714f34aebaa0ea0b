// One 1920×1080 frame through the capture pipeline: the grab of a private Xvfb (pointer drawn in),
// scaling to 1280×720 (also each scaler alone), JPEG encoding, each alone and all in a row; and,
// for scale, libjpeg-turbo's bare encode of the same 1280×720 image. Without an X server the grab
// input is synthesized and the grab itself is not measured; each result's label says which.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "app/host/capture_output.hpp"
#include "app/host/screen_capture.hpp"
#include "bench/desktop_pattern.hpp"
#include "platform/area_scaling.hpp"
#include "platform/image_scaler.hpp"
#include "platform/jpeg_encoder.hpp"
#include "platform/linux/swscale_image_scaler.hpp"
#include "platform/linux/x11_display_capturer.hpp"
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
// in the caches than the same pixels scaled again and again.
void BM_WholeFrame(benchmark::State& state) {
  auto& b = bench();
  using Clock = std::chrono::steady_clock;
  using Milliseconds = std::chrono::duration<double, std::milli>;
  Milliseconds grabbing{};
  Milliseconds scaling{};
  Milliseconds encoding{};
  for (auto _ : state) {
    const auto start = Clock::now();
    const BGRAImageView pixels = b.grab();
    const auto grabbed = Clock::now();
    auto frame = std::make_shared<BGRAImage>(BGRAImage::blank(b.scaled.width, b.scaled.height));
    b.scaler->scale(pixels, *frame);
    const auto scaled = Clock::now();
    benchmark::DoNotOptimize(b.encoder->encode(frame->view(), CaptureOutput::jpegQuality));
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

}  // namespace
}  // namespace tessavue
