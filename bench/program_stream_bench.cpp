// The screen stream as a phone gets it from the running program: the real `tessavue` binary on a
// private 1920×1080 Xvfb (with its window open and a tray), a screen that changes every time it is
// painted, and a remembered phone on loopback that acknowledges each numbered frame the moment it
// arrives. Reported: frames per second delivered; the time from the host's grab to the phone's
// receipt (median and 95th percentile); the host process's CPU time per delivered frame beside
// libjpeg-turbo's bare encode of the same 1280×720 image, measured in the same run.
//
// Grab time. A painter thread repaints a full-screen window about 100 times a second: the desktop
// pattern scrolled a little further each time, with a counter in two rows of black and white
// squares at the top (the counter's bits, then their complement, which rejects a misread). Each
// repaint reaches the screen in one request between two clock readings (`before` and `after` a
// round trip). A frame that shows counter k was grabbed after repaint k was drawn and before
// repaint k + 1 was, so its grab-to-receipt time lies between (receipt − after[k + 1]) and
// (receipt − before[k]). Both bounds are reported; the figures named plainly are the midpoints.
// The bounds are one repaint interval (10 ms) apart, well inside the goal of two frame intervals.
//
// Runs: a 1920×1080 screen changing whole, the same screen with only a 200×200 square changing at
// 30 Hz (the rest still: what typing or a blinking cursor costs; no counter there, so no grab
// time), and a 3840×2160 screen changing whole.
//
// Run one case a process (--benchmark_filter=BM_ProgramStream/1080/1, say): the keyring's session
// bus connection of this process serves one desktop.
//
// CPU time. The program's and the X server's CPU time from the kernel's process clocks over the
// measured stretch (after a warm-up), divided by the frames delivered in it; per-thread shares are
// printed to standard error so the cost can be placed (grab and scale, JPEG, network, the window).
// The bare encode is the same grab of the screen, scaled by the program's own scaler, compressed by
// tjCompress2 with the program's settings, timed in thread CPU time: back to back (the headline
// figure), and once a frame interval as a stream runs it (`pacedBareEncodeCpuMs`).

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/host/capture_output.hpp"
#include "bench/desktop_pattern.hpp"
#include "common/big_endian.hpp"
#include "platform/image_scaler.hpp"
#include "tests/program/program_desktop.hpp"

// Last: Xlib's macros (Status, Bool, None) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tessavue {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int frameWidth = 1280;
constexpr int frameHeight = 720;
// Faster than the stream's 30 frames a second, so every frame differs from the one before, and
// fast enough that the grab time is known to within 10 ms.
constexpr double paintsPerSecond = 100.0;
// The pattern moves this far on each repaint, so the whole screen changes.
constexpr int scrollPixels = 16;
// The counter: 16 squares of 64 frame pixels (on JPEG block boundaries).
constexpr int markerBits = 16;
constexpr int markerFrameSide = 64;
// The square of the quiet screen that changes, and how often.
constexpr int squareSide = 200;
constexpr double squarePaintsPerSecond = 30.0;
// Startup effects (first frames, caches, the window's first drawing) are left out of the figures.
constexpr double warmUpSeconds = 3.0;
constexpr double measuredSeconds = 15.0;
constexpr int bareEncodes = 200;
// The same encode once a frame interval, as the stream runs it: caches and predictors have gone
// cold in between, which a back-to-back loop never sees.
constexpr int pacedBareEncodes = 60;
constexpr double streamFrameSeconds = 1.0 / 30.0;

struct Paint {
  SteadyClock::time_point before;
  SteadyClock::time_point after;
};

// Repaints a full-screen window of its own on its own connection, until stopped.
class Painter {
 public:
  Painter(const std::string& displayName, int screenWidth, int screenHeight, bool squareOnly)
      : displayName(displayName),
        screenWidth(screenWidth),
        screenHeight(screenHeight),
        markerSide(markerFrameSide * screenWidth / frameWidth),
        squareOnly(squareOnly) {}
  ~Painter() { stop(); }

  bool start() {
    display = XOpenDisplay(displayName.c_str());
    if (!display) return false;
    const int screen = DefaultScreen(display);
    if (DefaultDepth(display, screen) != 24) return false;
    const Window root = DefaultRootWindow(display);
    // The pattern twice side by side: a copy from any offset below the width is the pattern
    // scrolled by that much.
    const BGRAImage pattern = desktopPattern(screenWidth, screenHeight);
    patternPixmap = XCreatePixmap(display, root, 2 * screenWidth, screenHeight, 24);
    framePixmap = XCreatePixmap(display, root, screenWidth, screenHeight, 24);
    gc = XCreateGC(display, root, 0, nullptr);
    XImage* image =
        XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                     const_cast<char*>(reinterpret_cast<const char*>(pattern.bytes.data())),
                     screenWidth, screenHeight, 32, static_cast<int>(pattern.stride));
    XPutImage(display, patternPixmap, gc, image, 0, 0, 0, 0, screenWidth, screenHeight);
    XPutImage(display, patternPixmap, gc, image, 0, 0, screenWidth, 0, screenWidth, screenHeight);
    image->data = nullptr;  // the pattern's own memory
    XDestroyImage(image);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window = XCreateWindow(display, root, 0, 0, screenWidth, screenHeight, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    XCopyArea(display, patternPixmap, window, gc, 0, 0, screenWidth, screenHeight, 0, 0);
    // The pointer rests in a corner, away from the counter.
    XWarpPointer(display, None, root, 0, 0, 0, 0, screenWidth - 40, screenHeight - 40);
    XSync(display, False);
    worker = std::thread([this] { run(); });
    return true;
  }

  void stop() {
    running = false;
    if (worker.joinable()) worker.join();
    if (display) XCloseDisplay(display);
    display = nullptr;
  }

  // The paint that drew counter `k`, and the one after it, if both happened.
  std::optional<std::pair<Paint, Paint>> paintsAround(std::uint32_t k) {
    std::lock_guard guard(lock);
    if (k + 1 >= paints.size()) return std::nullopt;
    return std::make_pair(paints[k], paints[k + 1]);
  }

  double paintRate() {
    std::lock_guard guard(lock);
    if (paints.size() < 2) return 0;
    const double seconds =
        std::chrono::duration<double>(paints.back().after - paints.front().before).count();
    return static_cast<double>(paints.size() - 1) / seconds;
  }

  // The screen as the program grabs it, scaled to the frame size by the program's scaler.
  std::optional<BGRAImage> scaledScreen() {
    Display* own = XOpenDisplay(displayName.c_str());
    if (!own) return std::nullopt;
    XImage* grabbed =
        XGetImage(own, DefaultRootWindow(own), 0, 0, screenWidth, screenHeight, AllPlanes, ZPixmap);
    std::optional<BGRAImage> scaled;
    if (grabbed && grabbed->bits_per_pixel == 32) {
      const BGRAImageView view{reinterpret_cast<const std::uint8_t*>(grabbed->data), screenWidth,
                               screenHeight, static_cast<std::size_t>(grabbed->bytes_per_line)};
      auto frame = BGRAImage::blank(frameWidth, frameHeight);
      if (makeImageScaler()->scale(view, frame)) scaled = std::move(frame);
    }
    if (grabbed) XDestroyImage(grabbed);
    XCloseDisplay(own);
    return scaled;
  }

 private:
  void run() {
    const int screen = DefaultScreen(display);
    const unsigned long black = BlackPixel(display, screen);
    const unsigned long white = WhitePixel(display, screen);
    const auto interval =
        std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
            1.0 / (squareOnly ? squarePaintsPerSecond : paintsPerSecond)));
    auto next = SteadyClock::now();
    for (std::uint32_t k = 0; running; ++k) {
      if (squareOnly) {
        // The middle square shows the pattern scrolled a little further each time.
        const int x = (screenWidth - squareSide) / 2;
        const int y = (screenHeight - squareSide) / 2;
        const auto before = SteadyClock::now();
        XCopyArea(display, patternPixmap, window, gc,
                  static_cast<int>((k * scrollPixels) % static_cast<unsigned>(screenWidth)) + x, y,
                  squareSide, squareSide, x, y);
        XSync(display, False);
        {
          std::lock_guard guard(lock);
          paints.push_back({before, SteadyClock::now()});
        }
        next += interval;
        std::this_thread::sleep_until(next);
        continue;
      }
      XCopyArea(display, patternPixmap, framePixmap, gc,
                static_cast<int>((k * scrollPixels) % static_cast<unsigned>(screenWidth)), 0,
                screenWidth, screenHeight, 0, 0);
      for (int bit = 0; bit < markerBits; ++bit) {
        const bool set = (k >> bit) & 1;
        XSetForeground(display, gc, set ? black : white);
        XFillRectangle(display, framePixmap, gc, bit * markerSide, 0, markerSide, markerSide);
        XSetForeground(display, gc, set ? white : black);
        XFillRectangle(display, framePixmap, gc, bit * markerSide, markerSide, markerSide,
                       markerSide);
      }
      XFlush(display);
      // One request puts the whole picture on the screen, so no grab sees half of it.
      const auto before = SteadyClock::now();
      XCopyArea(display, framePixmap, window, gc, 0, 0, screenWidth, screenHeight, 0, 0);
      XSync(display, False);
      const auto after = SteadyClock::now();
      {
        std::lock_guard guard(lock);
        paints.push_back({before, after});
      }
      next += interval;
      std::this_thread::sleep_until(next);
    }
  }

  const std::string displayName;
  const int screenWidth;
  const int screenHeight;
  const int markerSide;
  const bool squareOnly;
  Display* display = nullptr;
  Pixmap patternPixmap = 0;
  Pixmap framePixmap = 0;
  GC gc = nullptr;
  Window window = 0;
  std::atomic<bool> running{true};
  std::thread worker;
  std::mutex lock;
  std::vector<Paint> paints;  // index: counter
};

// The counter a frame shows; nothing when a square cannot be read or disagrees with its
// complement.
std::optional<std::uint32_t> counterOf(tjhandle decoder, ByteView jpeg) {
  // Decoded at an eighth of the size: one pixel per JPEG block, which is all the squares need.
  constexpr int width = frameWidth / 8;
  constexpr int height = frameHeight / 8;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height);
  if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), grey.data(), width, width, height, TJPF_GRAY,
                    0) != 0) {
    return std::nullopt;
  }
  constexpr int side = markerFrameSide / 8;
  std::uint32_t counter = 0;
  for (int bit = 0; bit < markerBits; ++bit) {
    const int x = bit * side + side / 2;
    const std::uint8_t top = grey[static_cast<std::size_t>(side / 2) * width + x];
    const std::uint8_t bottom = grey[static_cast<std::size_t>(side + side / 2) * width + x];
    const bool set = top < 64 && bottom > 192;
    const bool clear = top > 192 && bottom < 64;
    if (!set && !clear) return std::nullopt;
    if (set) counter |= 1u << bit;
  }
  return counter;
}

struct ThreadTime {
  std::string name;
  double seconds = 0;
};

// utime + stime in seconds from a /proc stat file; the name is between the parentheses.
std::optional<ThreadTime> readStat(const std::string& path) {
  std::ifstream file(path);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> values;
  for (std::string field; fields >> field;) values.push_back(field);
  // After the name: state is field 3, utime field 14 and stime field 15.
  if (values.size() < 13) return std::nullopt;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return ThreadTime{text.substr(open + 1, close - open - 1),
                    (std::stod(values[11]) + std::stod(values[12])) / ticks};
}

// The process's CPU time, and each of its threads' by thread id.
struct CpuSnapshot {
  double process = 0;
  std::map<std::string, ThreadTime> threads;
};

// A process's CPU time (all its threads) to the nanosecond, where /proc counts 10 ms ticks.
double processCpuSeconds(pid_t pid) {
  clockid_t clock{};
  timespec now{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

CpuSnapshot cpuOf(pid_t pid) {
  CpuSnapshot snapshot;
  const std::string base = "/proc/" + std::to_string(pid);
  snapshot.process = processCpuSeconds(pid);
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator(base + "/task", ignored)) {
    if (const auto thread = readStat(task.path().string() + "/stat")) {
      snapshot.threads[task.path().filename().string()] = *thread;
    }
  }
  return snapshot;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index =
      static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU time of one tjCompress2 of `image` with the program's settings: the mean over `runs`
// encodes, each `pauseSeconds` after the one before (0: back to back).
double bareEncodeSeconds(const BGRAImage& image, int runs, double pauseSeconds,
                         std::size_t& jpegBytes) {
  tjhandle handle = tjInitCompress();
  unsigned long capacity = tjBufSize(image.width, image.height, TJSAMP_420);
  unsigned char* buffer = tjAlloc(static_cast<int>(capacity));
  unsigned long size = capacity;
  const auto encode = [&] {
    size = capacity;
    tjCompress2(handle, image.bytes.data(), image.width, static_cast<int>(image.stride),
                image.height, TJPF_BGRX, &buffer, &size, TJSAMP_420, CaptureOutput::jpegQuality,
                TJFLAG_NOREALLOC);
  };
  // One unmeasured run faults the buffers in, as the stream's steady state has them.
  encode();
  double elapsed = 0;
  for (int i = 0; i < runs; ++i) {
    if (pauseSeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pauseSeconds));
    const double started = threadCpuSeconds();
    encode();
    elapsed += threadCpuSeconds() - started;
  }
  jpegBytes = size;
  tjFree(buffer);
  tjDestroy(handle);
  return elapsed / runs;
}

// Each thread's CPU time over the stretch, per delivered frame, busiest first. Threads keep the
// name of the thread that made them (the scaler's slice threads carry the capture queue's name),
// so each is listed by its id too.
void printThreadShares(const CpuSnapshot& start, const CpuSnapshot& end, double frames) {
  std::vector<std::pair<double, std::string>> sorted;
  for (const auto& [id, thread] : end.threads) {
    const auto earlier = start.threads.find(id);
    const double seconds =
        thread.seconds - (earlier == start.threads.end() ? 0.0 : earlier->second.seconds);
    if (seconds > 0) sorted.emplace_back(seconds, thread.name + " [" + id + "]");
  }
  std::sort(sorted.rbegin(), sorted.rend());
  std::fprintf(stderr, "host CPU per delivered frame by thread:\n");
  for (const auto& [seconds, name] : sorted) {
    std::fprintf(stderr, "  %-26s %6.2f ms\n", name.c_str(), seconds * 1000.0 / frames);
  }
}

// Arguments: the screen's height (its width is 16:9 of it), and 1 for a quiet screen with only a
// square changing.
void BM_ProgramStream(benchmark::State& state) {
  const int screenHeight = static_cast<int>(state.range(0));
  const int screenWidth = screenHeight * 16 / 9;
  const bool squareOnly = state.range(1) != 0;
  std::string failure;
  auto desktop = testing::ProgramDesktop::start(
      std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24", failure);
  if (!desktop) return state.SkipWithError(failure.c_str());
  const auto remembered = TrustedDevice::create("Bench Phone");
  if (!desktop->remember(remembered, failure)) return state.SkipWithError(failure.c_str());
  auto program = testing::ProgramProcess::start(*desktop, 60.0, failure);
  if (!program) return state.SkipWithError(failure.c_str());

  // The painter's window goes above the program's, once that is up.
  {
    Display* display = XOpenDisplay(desktop->display().c_str());
    if (display) {
      testing::waitForMainWindow(display, 30.0);
      XCloseDisplay(display);
    }
  }
  Painter painter(desktop->display(), screenWidth, screenHeight, squareOnly);
  const pid_t server = desktop->displayServerPid();
  if (!painter.start()) return state.SkipWithError("the painter could not draw on Xvfb");

  auto phone = testing::resumeRememberedPhone(program->port(), remembered, failure);
  if (!phone) return state.SkipWithError(failure.c_str());
  phone->sendSealed({{"type", "videoReady"}, {"mode", "jpeg-ack-v1"}});
  tjhandle decoder = tjInitDecompress();

  std::vector<double> lower;
  std::vector<double> upper;
  std::vector<double> middle;
  std::size_t frames = 0;
  std::size_t unreadable = 0;
  std::size_t jpegBytes = 0;
  CpuSnapshot cpuStart;
  CpuSnapshot cpuEnd;
  double serverStart = 0;
  double serverEnd = 0;
  SteadyClock::time_point measuredFrom;
  SteadyClock::time_point measuredTo;
  for (auto _ : state) {
    const auto startedAt = SteadyClock::now();
    const auto measureAt = startedAt + std::chrono::duration_cast<SteadyClock::duration>(
                                           std::chrono::duration<double>(warmUpSeconds));
    const auto endAt = measureAt + std::chrono::duration_cast<SteadyClock::duration>(
                                       std::chrono::duration<double>(measuredSeconds));
    bool measuring = false;
    while (true) {
      const auto opened = phone->receiveSealed(5.0);
      const auto receipt = SteadyClock::now();
      if (!opened) {
        state.SkipWithError("the stream stopped");
        break;
      }
      if (opened->kind != 3 || opened->body.size() < 9) continue;
      const std::uint64_t id = decodeBigEndianUInt64(ByteView(opened->body.data(), 8));
      phone->sendSealed({{"type", "frameAck"}, {"id", id}});
      if (!measuring && receipt >= measureAt) {
        measuring = true;
        measuredFrom = receipt;
        cpuStart = cpuOf(program->pid());
        serverStart = processCpuSeconds(server);
      }
      if (!measuring) continue;
      if (receipt >= endAt) {
        cpuEnd = cpuOf(program->pid());
        serverEnd = processCpuSeconds(server);
        measuredTo = receipt;
        break;
      }
      ++frames;
      const ByteView jpeg(opened->body.data() + 8, opened->body.size() - 8);
      jpegBytes += jpeg.size();
      if (squareOnly) continue;  // no counter on a quiet screen
      const auto counter = counterOf(decoder, jpeg);
      if (!counter) {
        ++unreadable;
        continue;
      }
      // The next repaint may still be due; it comes within a repaint interval.
      std::optional<std::pair<Paint, Paint>> around;
      for (int wait = 0; wait < 50 && !(around = painter.paintsAround(*counter)); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (!around) {
        ++unreadable;
        continue;
      }
      const double low = Milliseconds(receipt - around->second.after).count();
      const double high = Milliseconds(receipt - around->first.before).count();
      lower.push_back(std::max(low, 0.0));
      upper.push_back(high);
      middle.push_back((std::max(low, 0.0) + high) / 2);
    }
  }
  tjDestroy(decoder);
  const double paintRate = painter.paintRate();
  auto screenImage = painter.scaledScreen();
  painter.stop();

  program->terminate();
  phone->waitForClose(8.0);
  program->waitForExit(8.0);
  if (frames == 0) return;

  const double seconds = std::chrono::duration<double>(measuredTo - measuredFrom).count();
  const double hostCpuPerFrame = (cpuEnd.process - cpuStart.process) / static_cast<double>(frames);
  std::size_t bareBytes = 0;
  const double bare = screenImage ? bareEncodeSeconds(*screenImage, bareEncodes, 0, bareBytes) : 0;
  const double pacedBare =
      screenImage ? bareEncodeSeconds(*screenImage, pacedBareEncodes, streamFrameSeconds, bareBytes)
                  : 0;
  printThreadShares(cpuStart, cpuEnd, static_cast<double>(frames));
  // The program's own statistics lines, for where frames were superseded on the way.
  std::istringstream printed(program->printed());
  for (std::string line; std::getline(printed, line);) {
    if (line.find("Tessavue") != std::string::npos) std::fprintf(stderr, "%s\n", line.c_str());
  }

  state.counters["framesPerSecond"] = static_cast<double>(frames) / seconds;
  state.counters["grabToReceiptMedianMs"] = percentile(middle, 0.5);
  state.counters["grabToReceiptP95Ms"] = percentile(middle, 0.95);
  state.counters["medianBoundsLowMs"] = percentile(lower, 0.5);
  state.counters["medianBoundsHighMs"] = percentile(upper, 0.5);
  state.counters["hostCpuMsPerFrame"] = hostCpuPerFrame * 1000.0;
  state.counters["xServerCpuMsPerFrame"] =
      (serverEnd - serverStart) * 1000.0 / static_cast<double>(frames);
  state.counters["bareEncodeCpuMs"] = bare * 1000.0;
  state.counters["cpuPerFrameOverBareEncode"] = bare > 0 ? hostCpuPerFrame / bare : 0;
  state.counters["pacedBareEncodeCpuMs"] = pacedBare * 1000.0;
  state.counters["cpuPerFrameOverPacedBareEncode"] =
      pacedBare > 0 ? hostCpuPerFrame / pacedBare : 0;
  state.counters["meanJpegBytes"] = static_cast<double>(jpegBytes) / static_cast<double>(frames);
  state.counters["bareJpegBytes"] = static_cast<double>(bareBytes);
  state.counters["unreadFrames"] = static_cast<double>(unreadable);
  state.counters["paintsPerSecond"] = paintRate;
}
BENCHMARK(BM_ProgramStream)
    ->Args({1080, 0})
    ->Args({1080, 1})
    ->Args({2160, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tessavue
