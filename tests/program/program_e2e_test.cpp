// The tessavue program end to end, as a person's desktop runs it: the real binary on a private
// Xvfb with a tray host, a private session bus and an unlocked keyring. A phone remembered in the
// keyring before the start reconnects by its proof with nobody clicking anything, sees the pointer
// move in its screen frames, taps at a point, and SIGTERM ends the phone's connection and the
// program with status 0.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "platform/x11_display.hpp"
#include "tests/platform/capture_jpeg.hpp"
#include "tests/program/program_desktop.hpp"

// Last: Xlib's macros (Status, Bool, None) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tessavue::testing {
namespace {

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;
// Frames are scaled to this width (the height keeps the aspect ratio).
constexpr int frameWidth = 1280;
constexpr int frameHeight = 720;
// Generous: the sanitizer build of the program starts, draws and encodes several times slower,
// and other tests load the machine at the same time.
constexpr double startSeconds = 60.0;
constexpr double stepSeconds = 20.0;
// How long SIGTERM may take to end the program: its own quit waits at most two seconds for the
// session host; the rest is the sanitizer build's exit.
constexpr double quitSeconds = 8.0;

// Whether a window of class `windowClass` lies somewhere below `window`.
bool holdsWindowOfClass(Display* display, Window window, const std::string& windowClass) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    found = classOf(display, children[i]) == windowClass ||
            holdsWindowOfClass(display, children[i], windowClass);
  }
  if (children) XFree(children);
  return found;
}

// The program's tray icon is docked: a window of the program sits inside one of trayer's.
bool trayIconDocked(Display* display) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    return false;
  }
  bool docked = false;
  for (unsigned i = 0; i < count && !docked; ++i) {
    docked = classOf(display, children[i]) == "trayer" &&
             holdsWindowOfClass(display, children[i], "tessavue");
  }
  if (children) XFree(children);
  return docked;
}

// A plain white window of the test's own, right of the program's window and above the tray, that
// records the button presses it gets. The pointer moves over it, so the pointer's image is the only
// dark thing there.
class TargetWindow {
 public:
  static constexpr int left = 1300;
  static constexpr int top = 100;
  static constexpr int width = 600;
  static constexpr int height = 800;

  explicit TargetWindow(Display* display) : display(display) {
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, screen);
    attributes.event_mask = ButtonPressMask | StructureNotifyMask;
    window = XCreateWindow(display, DefaultRootWindow(display), left, top, width, height, 0,
                           CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
  }
  ~TargetWindow() {
    XDestroyWindow(display, window);
    XSync(display, False);
  }
  TargetWindow(const TargetWindow&) = delete;
  TargetWindow& operator=(const TargetWindow&) = delete;

  // Whether a press of the left button arrived at (x, y) of the root window, reading what came.
  bool pressedAt(int x, int y) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ButtonPress && event.xbutton.button == Button1 &&
          std::abs(event.xbutton.x_root - x) <= 1 && std::abs(event.xbutton.y_root - y) <= 1) {
        pressed = true;
      }
    }
    return pressed;
  }

 private:
  Display* display;
  Window window = 0;
  bool pressed = false;
};

struct Point {
  int x = 0;
  int y = 0;
};

std::optional<Point> pointerOf(Display* display) {
  Window root = 0;
  Window child = 0;
  Point at;
  int windowX = 0;
  int windowY = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &at.x, &at.y, &windowX,
                     &windowY, &mask)) {
    return std::nullopt;
  }
  return at;
}

// Dark pixels in the frame near where the screen point (x, y) lands after scaling: on the white
// target window, the pointer's image.
int darkPixelsNear(const BGRAImage& frame, Point screen) {
  constexpr int reach = 10;  // frame pixels: a pointer image of about 16 screen pixels, scaled
  const int centreX = screen.x * frame.width / screenWidth;
  const int centreY = screen.y * frame.height / screenHeight;
  int dark = 0;
  for (int y = std::max(centreY - reach, 0); y <= std::min(centreY + reach, frame.height - 1);
       ++y) {
    const std::uint8_t* row = frame.row(y);
    for (int x = std::max(centreX - reach, 0); x <= std::min(centreX + reach, frame.width - 1);
         ++x) {
      const std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 4;
      if (pixel[0] + pixel[1] + pixel[2] < 3 * 100) ++dark;
    }
  }
  return dark;
}

class ProgramEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string failure;
    desktop = ProgramDesktop::start(
        std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24", failure);
    ASSERT_TRUE(desktop) << failure;
    auto opened = X11Connection::open(desktop->display());
    ASSERT_TRUE(opened);
    display.emplace(std::move(*opened));
  }

  void TearDown() override {
    phone.reset();
    program.reset();  // killed if it still runs
    display.reset();
    desktop.reset();
  }

  // The next screen frame, decoded; nothing if none came in `seconds`.
  std::optional<BGRAImage> nextFrame(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
      const auto opened = phone->receiveSealed(0.2);
      if (!opened || opened->kind != 2) continue;
      auto decoded = decodeJpeg(opened->body);
      if (!decoded) return std::nullopt;
      return std::move(decoded->image);
    }
    return std::nullopt;
  }

  std::unique_ptr<ProgramDesktop> desktop;
  std::optional<X11Connection> display;
  std::unique_ptr<ProgramProcess> program;
  std::unique_ptr<phone::PhoneClient> phone;
};

TEST_F(ProgramEndToEnd, RememberedPhoneReconnectsFollowsThePointerTapsAndIsClosedBySigterm) {
  Display* x = display->get();
  const auto remembered = TrustedDevice::create("Remembered Pixel");
  std::string failure;
  ASSERT_TRUE(desktop->remember(remembered, failure)) << failure;

  program = ProgramProcess::start(*desktop, startSeconds, failure);
  ASSERT_TRUE(program) << failure;

  // The main window shows by itself, at least at its minimum size, and the tray holds the icon.
  const Window window = waitForMainWindow(x, startSeconds);
  ASSERT_TRUE(window) << program->printed();
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(x, window, &attributes));
  EXPECT_GE(attributes.width, 820);
  EXPECT_GE(attributes.height, 640);
  EXPECT_TRUE(waitFor([&] { return trayIconDocked(x); }, stepSeconds)) << program->printed();

  TargetWindow target(x);
  XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, 1400, 300);
  XSync(x, False);

  // No pairing code, no approval: the proof alone lets the phone in.
  phone = resumeRememberedPhone(program->port(), remembered, failure);
  ASSERT_TRUE(phone) << failure << "\n" << program->printed();

  // The pointer's image shows where the desktop's pointer is, move after move.
  const Point stops[] = {{1400, 300}, {1750, 750}, {1500, 500}, {1800, 200}};
  std::optional<Point> previous;
  for (const Point stop : stops) {
    XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, stop.x, stop.y);
    XSync(x, False);
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      const auto frame = nextFrame(stepSeconds);
      ASSERT_TRUE(frame) << "no screen frame while the pointer moves\n" << program->printed();
      ASSERT_EQ(frame->width, frameWidth);
      ASSERT_EQ(frame->height, frameHeight);
      seen =
          darkPixelsNear(*frame, stop) > 4 && (!previous || darkPixelsNear(*frame, *previous) == 0);
    }
    EXPECT_TRUE(seen) << "the frames never showed the pointer at " << stop.x << "," << stop.y;
    previous = stop;
  }

  // A tap at four fifths across and half way down lands there, on the target window.
  ASSERT_TRUE(phone->sendSealed({{"type", "touch"}, {"x", 0.8}, {"y", 0.5}, {"count", 1}}));
  const int tapX = static_cast<int>(std::floor(0.8 * (screenWidth - 1)));
  const int tapY = static_cast<int>(std::floor(0.5 * (screenHeight - 1)));
  EXPECT_TRUE(waitFor([&] { return target.pressedAt(tapX, tapY); }, stepSeconds));
  const auto pointer = pointerOf(x);
  ASSERT_TRUE(pointer);
  EXPECT_NEAR(pointer->x, tapX, 1);
  EXPECT_NEAR(pointer->y, tapY, 1);

  // SIGTERM: the phone's connection ends, then the program, with status 0.
  program->terminate();
  EXPECT_TRUE(phone->waitForClose(quitSeconds));
  const auto status = program->waitForExit(quitSeconds);
  ASSERT_TRUE(status) << "still running " << quitSeconds << " s after SIGTERM\n"
                      << program->printed();
  EXPECT_EQ(*status, 0) << program->printed();
  EXPECT_EQ(program->printed().find(base64Encode(remembered.secret.bytes())), std::string::npos)
      << "the remembered secret was printed";
}

}  // namespace
}  // namespace tessavue::testing
