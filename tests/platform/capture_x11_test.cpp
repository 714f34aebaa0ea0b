// Screen capture of a private Xvfb that each test starts and stops: what the phone receives, the
// pointer in the frame, and frames only when something changed.

// GoogleTest first: Xlib's macros (None, Bool) would otherwise rename its declarations.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "app/host/screen_capture.hpp"
#include "common/main_queue.hpp"
#include "platform/area_scaling.hpp"
#include "platform/display_capturer.hpp"
#include "platform/jpeg_encoder.hpp"
#include "platform/linux/x11_display_capturer.hpp"
#include "tests/platform/capture_jpeg.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

using testing::decodeJpeg;
using testing::pixelNear;
using SteadyClock = std::chrono::steady_clock;

constexpr double frameInterval = 1.0 / 30.0;

// A server of the given size with one window of a known colour.
class ColouredScreen {
 public:
  // `withoutSharedMemory` starts the server without MIT-SHM, as a remote display would be.
  ColouredScreen(const std::string& screen, int x, int y, int width, int height,
                 unsigned long colour, bool withoutSharedMemory = false) {
    if (withoutSharedMemory) {
      constexpr int displayFd = 3;
      auto process = testing::ServiceProcess::start(
          {"Xvfb", "-displayfd", std::to_string(displayFd), "-screen", "0", screen, "-noreset",
           "-nolisten", "tcp", "-extension", "MIT-SHM"},
          {}, displayFd);
      if (!process) return;
      const auto number = process->readLine(15.0);
      if (!number || number->empty()) return;
      bare = std::move(*process);
      displayName = ":" + *number;
    } else {
      auto started = testing::XvfbServer::start(screen);
      if (!started) return;
      server = std::move(*started);
      displayName = server->display();
    }
    display = XOpenDisplay(displayName.c_str());
    if (!display) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // no window manager: placed exactly where asked
    attributes.background_pixel = colour;
    attributes.event_mask = StructureNotifyMask | ExposureMask;
    window = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0,
                           CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapWindow(display, window);
    for (XEvent event;;) {
      XNextEvent(display, &event);
      if (event.type == Expose) break;
    }
    XSync(display, False);
  }
  ~ColouredScreen() {
    if (display) XCloseDisplay(display);
    if (server) server->process().stop();
    if (bare) bare->stop();
  }

  bool ready() const { return display != nullptr; }
  const std::string& name() const { return displayName; }

  void recolour(unsigned long colour) {
    XSetWindowBackground(display, window, colour);
    XClearWindow(display, window);
    XSync(display, False);
  }
  // Fills a rectangle of the window with `colour`.
  void fill(int x, int y, int width, int height, unsigned long colour) {
    const GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, colour);
    XFillRectangle(display, window, gc, x, y, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
    XFreeGC(display, gc);
    XSync(display, False);
  }
  void warpPointer(int x, int y) {
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
  }
  // Moves the pointer as a device would (the server's test device).
  void movePointerByDevice(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
  }
  // The window follows the pointer, as most applications do: the pointer's moves over it then
  // reach the window, not the root.
  void followPointer() {
    XSelectInput(display, window, StructureNotifyMask | ExposureMask | PointerMotionMask);
    XSync(display, False);
  }

 private:
  std::optional<testing::XvfbServer> server;
  std::optional<testing::ServiceProcess> bare;
  std::string displayName;
  Display* display = nullptr;
  Window window = 0;
};

// A main queue that takes work from any thread and runs it when the test pumps it.
class PumpedQueue final : public MainQueue {
 public:
  void post(std::function<void()> work) override {
    {
      std::lock_guard guard(lock);
      items.push_back(std::move(work));
    }
    ready.notify_one();
  }

  // Timers run from runUntil, on the test's thread, like posted work.
  std::unique_ptr<TimerHandle> after(double delaySeconds, std::function<void()> work) override {
    return schedule(delaySeconds, 0, std::move(work));
  }
  std::unique_ptr<TimerHandle> every(double intervalSeconds, std::function<void()> work) override {
    return schedule(intervalSeconds, intervalSeconds, std::move(work));
  }

  // Runs posted work and due timers until `done` holds or `seconds` pass; whether `done` held.
  bool runUntil(const std::function<bool()>& done, double seconds = 10.0) {
    const SteadyClock::time_point deadline =
        SteadyClock::now() +
        std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
    while (!done()) {
      std::unique_lock guard(lock);
      SteadyClock::time_point wakeAt = deadline;
      for (const auto& timer : timers) wakeAt = std::min(wakeAt, timer->due);
      ready.wait_until(guard, wakeAt, [&] { return !items.empty(); });
      std::function<void()> work;
      if (!items.empty()) {
        work = std::move(items.front());
        items.pop_front();
      } else if (auto due = dueTimer()) {
        work = due->work;
        if (due->interval > 0) {
          due->due += std::chrono::duration_cast<SteadyClock::duration>(
              std::chrono::duration<double>(due->interval));
        } else {
          std::erase(timers, due);
        }
      } else if (SteadyClock::now() >= deadline) {
        return done();
      }
      guard.unlock();
      if (work) work();
    }
    return true;
  }

 private:
  struct Timer {
    SteadyClock::time_point due;
    double interval = 0;
    std::function<void()> work;
  };
  class Handle final : public TimerHandle {
   public:
    Handle(PumpedQueue& queue, std::shared_ptr<Timer> timer) : queue(queue), timer(timer) {}
    ~Handle() override { cancel(); }
    void cancel() override {
      std::lock_guard guard(queue.lock);
      std::erase(queue.timers, timer.lock());
    }

   private:
    PumpedQueue& queue;
    std::weak_ptr<Timer> timer;
  };

  std::unique_ptr<TimerHandle> schedule(double delay, double interval, std::function<void()> work) {
    auto timer = std::make_shared<Timer>();
    timer->due = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                          std::chrono::duration<double>(delay));
    timer->interval = interval;
    timer->work = std::move(work);
    {
      std::lock_guard guard(lock);
      timers.push_back(timer);
    }
    ready.notify_one();
    return std::make_unique<Handle>(*this, timer);
  }

  // The earliest timer that is due; the lock is held.
  std::shared_ptr<Timer> dueTimer() {
    std::shared_ptr<Timer> earliest;
    for (const auto& timer : timers) {
      if (timer->due <= SteadyClock::now() && (!earliest || timer->due < earliest->due))
        earliest = timer;
    }
    return earliest;
  }

  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::function<void()>> items;
  std::vector<std::shared_ptr<Timer>> timers;
};

// Records what a stream delivers, with the time it arrived.
class RecordingOutput final : public DisplayStreamOutput {
 public:
  void streamDidOutput(const CaptureSample& sample) override {
    std::lock_guard guard(lock);
    // The frame's pixels as a phone would show them.
    frames.push_back(
        {SteadyClock::now(), std::make_shared<const BGRAImage>(pixelsOf(*sample.image))});
    arrived.notify_all();
  }
  void streamDidStop(const std::string& errorDescription) override {
    std::lock_guard guard(lock);
    failure = errorDescription;
    arrived.notify_all();
  }

  // Waits up to `seconds` for more than `count` frames; the number of frames then.
  std::size_t waitForMoreThan(std::size_t count, double seconds) {
    std::unique_lock guard(lock);
    arrived.wait_for(guard, std::chrono::duration<double>(seconds),
                     [&] { return frames.size() > count; });
    return frames.size();
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return frames.size();
  }
  std::optional<std::string> failureText() {
    std::lock_guard guard(lock);
    return failure;
  }
  std::pair<SteadyClock::time_point, std::shared_ptr<const BGRAImage>> frame(std::size_t index) {
    std::lock_guard guard(lock);
    return frames.at(index);
  }

 private:
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::pair<SteadyClock::time_point, std::shared_ptr<const BGRAImage>>> frames;
  std::optional<std::string> failure;
};

// A stream of the main display of `name`, at the display's own size, started.
struct RunningStream {
  std::unique_ptr<DisplayCapturer> capturer;
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
  std::unique_ptr<DisplayStream> stream;

  explicit RunningStream(const std::string& name) : capturer(makeDisplayCapturer(name)) {
    std::promise<MainDisplayResult> found;
    capturer->findMainDisplay([&](MainDisplayResult result) { found.set_value(result); });
    const auto display = found.get_future().get().display;
    if (!display) return;
    DisplayStreamConfiguration configuration;
    configuration.width = display->pixelsWide;
    configuration.height = display->pixelsHigh;
    configuration.minimumFrameInterval = frameInterval;
    configuration.showsCursor = true;
    stream = capturer->makeStream(*display, configuration, output);
    std::promise<std::optional<std::string>> started;
    stream->startCapture(
        [&](const std::optional<std::string>& error) { started.set_value(error); });
    if (started.get_future().get()) stream.reset();
  }

  ~RunningStream() {
    if (!stream) return;
    std::promise<void> stopped;
    stream->stopCapture([&](const std::optional<std::string>&) { stopped.set_value(); });
    stopped.get_future().wait();
  }
};

// A capture of `display` at `width` × `height` into `output`, started at the stream's rate (the
// stream is null when it did not start) and stopped when it goes.
struct StartedCapture {
  std::unique_ptr<DisplayCapturer> capturer;
  std::unique_ptr<DisplayStream> stream;

  explicit StartedCapture(std::unique_ptr<DisplayCapturer> capturer)
      : capturer(std::move(capturer)) {}
  StartedCapture(StartedCapture&&) = default;
  ~StartedCapture() {
    if (!stream) return;
    std::promise<void> stopped;
    stream->stopCapture([&](const std::optional<std::string>&) { stopped.set_value(); });
    stopped.get_future().wait();
  }
};

StartedCapture startCapture(const std::string& name, const CaptureDisplay& display, int width,
                            int height, bool showsCursor,
                            const std::shared_ptr<DisplayStreamOutput>& output) {
  StartedCapture capture(makeDisplayCapturer(name));
  DisplayStreamConfiguration configuration;
  configuration.width = width;
  configuration.height = height;
  configuration.minimumFrameInterval = frameInterval;
  configuration.showsCursor = showsCursor;
  capture.stream = capture.capturer->makeStream(display, configuration, output);
  std::promise<std::optional<std::string>> started;
  capture.stream->startCapture(
      [&](const std::optional<std::string>& error) { started.set_value(error); });
  if (started.get_future().get()) capture.stream.reset();
  return capture;
}

constexpr unsigned long red = 0xE62828;  // 0xRRGGBB on a 24-bit TrueColor visual
constexpr unsigned long blue = 0x2828E6;

TEST(ScreenCaptureOnX11, PhoneSeesTheWindowWhereItIsAtThePhoneSize) {
  const struct {
    const char* screen;
    int width, height;  // what the phone gets
  } cases[] = {
      {"1920x1080x24", 1280, 720}, {"1366x768x24", 1280, 720}, {"1280x1024x24", 1280, 1024}};
  // The window, in screen pixels: away from the pointer, which starts in the middle.
  constexpr int left = 200, top = 150, width = 300, height = 240;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    ColouredScreen screen(c.screen, left, top, width, height, red);
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    PumpedQueue mainQueue;
    auto capture =
        ScreenCapture::create(mainQueue, makeDisplayCapturer(screen.name()), makeJpegEncoder(),
                              std::make_shared<SerialQueue>("app.tessavue.jpeg"));
    ASSERT_TRUE(capture->hasPermission());
    std::optional<Bytes> jpeg;
    capture->onJPEG = [&](const Bytes& bytes) {
      if (!jpeg) jpeg = bytes;
    };
    bool started = false;
    capture->start([&](const std::optional<CaptureError>& error) {
      EXPECT_FALSE(error) << error->localizedDescription();
      started = true;
    });
    ASSERT_TRUE(mainQueue.runUntil([&] { return started && jpeg.has_value(); }));
    EXPECT_TRUE(capture->isRunning());
    ASSERT_TRUE(capture->latestImage());
    EXPECT_EQ(capture->latestImage()->width, c.width);

    const auto decoded = decodeJpeg(*jpeg);
    ASSERT_TRUE(decoded);
    const BGRAImage& frame = decoded->image;
    ASSERT_EQ(frame.width, c.width);
    ASSERT_EQ(frame.height, c.height);
    const double scale = static_cast<double>(c.width) / std::stoi(c.screen);
    const int centreY = static_cast<int>((top + height / 2) * scale);
    EXPECT_TRUE(
        pixelNear(frame, static_cast<int>((left + width / 2) * scale), centreY, 0xE6, 0x28, 0x28));
    // The window's edges along its middle row, within the blur of scaling and JPEG.
    int firstRed = -1;
    int lastRed = -1;
    for (int x = 0; x < frame.width; ++x) {
      if (pixelNear(frame, x, centreY, 0xE6, 0x28, 0x28, 40)) {
        if (firstRed < 0) firstRed = x;
        lastRed = x;
      }
    }
    EXPECT_NEAR(firstRed, left * scale, 3);
    EXPECT_NEAR(lastRed + 1, (left + width) * scale, 3);

    bool stopped = false;
    capture->stop([&] { stopped = true; });
    EXPECT_TRUE(mainQueue.runUntil([&] { return stopped; }));
    EXPECT_FALSE(capture->latestImage());
  }
}

TEST(ScreenCaptureOnX11, DrawsThePointerIntoTheFrame) {
  ColouredScreen screen("640x480x24", 0, 0, 640, 480, red);
  ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
  screen.warpPointer(300, 200);
  RunningStream running(screen.name());
  ASSERT_TRUE(running.stream);
  ASSERT_GE(running.output->waitForMoreThan(0, 10.0), 1u);
  const auto image = running.output->frame(0).second;
  ASSERT_EQ(image->width, 640);
  // The server's default pointer is drawn around its hotspot and nowhere else.
  int pointerPixels = 0;
  for (int y = 185; y < 215; ++y) {
    for (int x = 285; x < 315; ++x) pointerPixels += !pixelNear(*image, x, y, 0xE6, 0x28, 0x28, 3);
  }
  EXPECT_GT(pointerPixels, 20);
  EXPECT_TRUE(pixelNear(*image, 100, 100, 0xE6, 0x28, 0x28, 3));
  EXPECT_TRUE(pixelNear(*image, 500, 400, 0xE6, 0x28, 0x28, 3));
}

TEST(ScreenCaptureOnX11, GrabsWithoutSharedMemoryToo) {
  ColouredScreen screen("640x480x24", 40, 30, 100, 80, blue, /*withoutSharedMemory=*/true);
  ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
  RunningStream running(screen.name());
  ASSERT_TRUE(running.stream);
  ASSERT_GE(running.output->waitForMoreThan(0, 10.0), 1u)
      << running.output->failureText().value_or("no failure");
  const auto image = running.output->frame(0).second;
  EXPECT_TRUE(pixelNear(*image, 90, 70, 0x28, 0x28, 0xE6, 3));
  EXPECT_FALSE(pixelNear(*image, 20, 20, 0x28, 0x28, 0xE6, 40));
}

TEST(ScreenCaptureOnX11, FramesComeOnlyWhenSomethingChangesAndAtMostThirtyASecond) {
  ColouredScreen screen("800x600x24", 100, 100, 200, 200, red);
  ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
  RunningStream running(screen.name());
  ASSERT_TRUE(running.stream);
  ASSERT_EQ(running.output->waitForMoreThan(0, 10.0), 1u)
      << "one frame at the start; " << running.output->failureText().value_or("no failure");

  // A still screen costs nothing: no frame in a second.
  EXPECT_EQ(running.output->waitForMoreThan(1, 1.0), 1u);

  // A change, long after the last frame, is taken at once.
  const auto changedAt = SteadyClock::now();
  screen.recolour(blue);
  ASSERT_EQ(running.output->waitForMoreThan(1, 5.0), 2u);
  const auto [arrivedAt, image] = running.output->frame(1);
  const double latency = std::chrono::duration<double>(arrivedAt - changedAt).count();
  // The frame interval plus the grab and the scaling, with room for a loaded machine.
  EXPECT_LT(latency, frameInterval + 0.1);
  EXPECT_TRUE(pixelNear(*image, 200, 200, 0x28, 0x28, 0xE6, 3));

  // The pointer moving is a change too.
  screen.warpPointer(700, 500);
  EXPECT_EQ(running.output->waitForMoreThan(2, 1.0), 3u);

  // Changes without pause for a second: frames at most every thirtieth of a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::size_t before = running.output->count();
  const auto burstStart = SteadyClock::now();
  for (int i = 0; SteadyClock::now() - burstStart < std::chrono::seconds(1); ++i) {
    screen.recolour(i % 2 ? red : blue);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::size_t during = running.output->count() - before;
  EXPECT_LE(during, 31u);
  EXPECT_GE(during, 10u) << "a steadily changing screen keeps frames coming";
}

// Keeps the first frame and lets every later one go at once, as an encoder that is done with it
// would: the capturer may paint later frames into memory it got back, never into a held frame.
class FirstFrameKeeper final : public DisplayStreamOutput {
 public:
  void streamDidOutput(const CaptureSample& sample) override {
    std::lock_guard guard(lock);
    if (!first) first = sample.image;
    latest = sample.image;
    ++frames;
    arrived.notify_all();
  }
  void streamDidStop(const std::string&) override {}

  std::size_t waitForMoreThan(std::size_t count, double seconds) {
    std::unique_lock guard(lock);
    arrived.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return frames > count; });
    return frames;
  }
  std::shared_ptr<const BGRAImage> firstFrame() {
    std::lock_guard guard(lock);
    return std::make_shared<const BGRAImage>(pixelsOf(*first));
  }
  // Drops the newest frame too, so only the first is still held.
  std::shared_ptr<const BGRAImage> takeLatest() {
    std::lock_guard guard(lock);
    auto taken = std::exchange(latest, nullptr);
    return taken ? std::make_shared<const BGRAImage>(pixelsOf(*taken)) : nullptr;
  }

 private:
  std::mutex lock;
  std::condition_variable arrived;
  std::shared_ptr<const YUV420Image> first;
  std::shared_ptr<const YUV420Image> latest;
  std::size_t frames = 0;
};

TEST(ScreenCaptureOnX11, AHeldFrameKeepsItsPixelsWhileLaterFramesComeAndGo) {
  ColouredScreen screen("640x480x24", 0, 0, 640, 480, red);
  ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
  screen.warpPointer(600, 450);
  auto output = std::make_shared<FirstFrameKeeper>();
  const auto capture =
      startCapture(screen.name(), CaptureDisplay{0, 0, 640, 480}, 320, 240, true, output);
  ASSERT_TRUE(capture.stream);
  ASSERT_GE(output->waitForMoreThan(0, 10.0), 1u);

  // Far more frames than are ever in flight, each let go as soon as it came.
  std::size_t seen = 1;
  for (int i = 0; i < 12 && seen < 13; ++i) {
    screen.recolour(i % 2 ? red : blue);
    seen = output->waitForMoreThan(seen, 5.0);
    output->takeLatest();
  }
  EXPECT_GE(seen, 8u);
  screen.recolour(blue);
  ASSERT_GT(output->waitForMoreThan(seen, 5.0), seen);
  const auto latest = output->takeLatest();
  ASSERT_TRUE(latest);
  EXPECT_TRUE(pixelNear(*latest, 100, 100, 0x28, 0x28, 0xE6, 3)) << "a reused frame is repainted";

  const auto first = output->firstFrame();
  for (const auto& [x, y] : {std::pair{0, 0}, {100, 100}, {160, 120}, {250, 50}}) {
    EXPECT_TRUE(pixelNear(*first, x, y, 0xE6, 0x28, 0x28, 3)) << x << "," << y;
  }
}

// Encodes every frame as it comes with one encoder, as the pipeline does: only the rows the
// capturer says changed are coded again.
class EncodingOutput final : public DisplayStreamOutput {
 public:
  void streamDidOutput(const CaptureSample& sample) override {
    auto jpeg = encoder->encodePlanes(*sample.image, 65, sample.changedBlocks);
    std::lock_guard guard(lock);
    if (!jpeg) {
      failed = true;
    } else {
      latest = std::move(*jpeg);
    }
    if (!sample.changedBlocks.empty() &&
        std::count(sample.changedBlocks.begin(), sample.changedBlocks.end(), true) <
            static_cast<long>(sample.changedBlocks.size())) {
      ++partialFrames;
    }
    ++frames;
    arrived.notify_all();
  }
  void streamDidStop(const std::string&) override {}

  std::size_t waitForMoreThan(std::size_t count, double seconds) {
    std::unique_lock guard(lock);
    arrived.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return frames > count; });
    return frames;
  }
  // Waits until no frame has come for `quiet` seconds.
  void waitForQuiet(double quiet) {
    std::size_t seen = waitForMoreThan(0, 10.0);
    for (;;) {
      const std::size_t now = waitForMoreThan(seen, quiet);
      if (now == seen) return;
      seen = now;
    }
  }

  std::mutex lock;
  std::condition_variable arrived;
  std::unique_ptr<JpegEncoder> encoder = makeJpegEncoder();
  Bytes latest;
  std::size_t frames = 0;
  std::size_t partialFrames = 0;
  bool failed = false;
};

// What a whole grab of the screen, scaled to 1280 × 720 and encoded at once, gives.
std::optional<Bytes> wholeEncodingOfTheScreen(const std::string& name, bool showsCursor) {
  auto grabber = X11FrameGrabber::open(name, showsCursor);
  const BGRAImageView pixels = grabber->grab();
  auto planes = YUV420Image::blank(1280, 720);
  AreaScaler scaler;
  if (!scaler.scaleToPlanes(pixels, planes, 0, planes.lumaRows)) return std::nullopt;
  return makeJpegEncoder()->encodePlanes(planes, 65, {});
}

// However the screen changes, in one frame or over many, and wherever the pointer goes, what the
// phone gets is what a whole grab, scale and encoding of the screen gives, byte for byte: the
// rows and columns grabbed, scaled and coded again are all that changed.
TEST(ScreenCaptureOnX11, ThePhonesPictureIsTheScreenAfterAnySequenceOfChanges) {
  ColouredScreen screen("1920x1080x24", 0, 0, 1920, 1080, blue);
  ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
  for (const bool pointer : {false, true}) {
    SCOPED_TRACE(pointer ? "with the pointer" : "without the pointer");
    auto output = std::make_shared<EncodingOutput>();
    const auto capture =
        startCapture(screen.name(), CaptureDisplay{0, 0, 1920, 1080}, 1280, 720, pointer, output);
    ASSERT_TRUE(capture.stream);
    ASSERT_GE(output->waitForMoreThan(0, 10.0), 1u);

    std::mt19937 random(pointer ? 2028 : 2027);
    for (int step = 0; step < 20; ++step) {
      const int count = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < count; ++i) {
        const int width = 1 + static_cast<int>(random() % 400);
        const int height = 1 + static_cast<int>(random() % 300);
        const int x = static_cast<int>(random() % 1920) - 50;
        const int y = static_cast<int>(random() % 1080) - 50;
        screen.fill(x, y, width, height, random() & 0xFFFFFF);
      }
      if (pointer && step % 2 == 0) {
        screen.warpPointer(static_cast<int>(random() % 1920), static_cast<int>(random() % 1080));
      }
      // Now and then several changes go into one frame.
      if (step % 3 != 0) {
        std::size_t seen = 0;
        {
          std::lock_guard guard(output->lock);
          seen = output->frames;
        }
        output->waitForMoreThan(seen, 2.0);
      }
    }
    output->waitForQuiet(0.5);

    const auto expected = wholeEncodingOfTheScreen(screen.name(), pointer);
    ASSERT_TRUE(expected);
    {
      std::lock_guard guard(output->lock);
      EXPECT_FALSE(output->failed);
      EXPECT_GT(output->partialFrames, 5u) << "changes of part of the screen are coded in part";
      EXPECT_TRUE(output->latest == *expected) << "the phone's picture is not the screen";
    }
  }
}

// A pointer moved over a still screen, by a program (a warp) or as a device moves it, comes in a
// frame of its own at its new place, and the old place is the screen again.
TEST(ScreenCaptureOnX11, APointerMovedOverAStillScreenIsShownWhereItIs) {
  ColouredScreen screen("1920x1080x24", 0, 0, 1920, 1080, blue);
  ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
  screen.fill(600, 300, 500, 400, red);
  screen.followPointer();
  screen.warpPointer(300, 200);
  auto output = std::make_shared<EncodingOutput>();
  const auto capture =
      startCapture(screen.name(), CaptureDisplay{0, 0, 1920, 1080}, 1280, 720, true, output);
  ASSERT_TRUE(capture.stream);
  output->waitForQuiet(0.3);

  const std::vector<std::pair<int, int>> places = {{310, 200}, {1000, 500}, {1002, 501},
                                                   {5, 1075},  {1919, 0},   {700, 310}};
  for (std::size_t i = 0; i < places.size() * 2; ++i) {
    const bool warped = i % 2 == 0;
    const auto [x, y] = places[i % places.size()];
    SCOPED_TRACE((warped ? "warped to " : "moved by the device to ") + std::to_string(x) + "," +
                 std::to_string(y));
    std::size_t seen = 0;
    {
      std::lock_guard guard(output->lock);
      seen = output->frames;
    }
    if (warped) {
      screen.warpPointer(x, y);
    } else {
      screen.movePointerByDevice(x, y);
    }
    ASSERT_GT(output->waitForMoreThan(seen, 2.0), seen) << "no frame after the pointer moved";
    output->waitForQuiet(0.2);

    const auto expected = wholeEncodingOfTheScreen(screen.name(), /*showsCursor=*/true);
    ASSERT_TRUE(expected);
    std::lock_guard guard(output->lock);
    EXPECT_FALSE(output->failed);
    EXPECT_TRUE(output->latest == *expected) << "the phone's picture is not the screen";
  }
}

TEST(ScreenCaptureOnX11, NoPermissionWithoutAReadableDisplay) {
  // Its own display number: once it is gone, no other test's server can answer on it.
  auto server = testing::XvfbServer::startOnOwnNumber("320x240x24");
  ASSERT_TRUE(server) << "Xvfb did not start";
  auto capturer = makeDisplayCapturer(server->display());
  EXPECT_TRUE(capturer->hasPermission());
  server->process().stop();
  EXPECT_TRUE(capturer->hasPermission()) << "the answer is kept until asked again";
  EXPECT_FALSE(capturer->requestPermission());
  EXPECT_FALSE(capturer->hasPermission());
}

}  // namespace
}  // namespace tessavue
