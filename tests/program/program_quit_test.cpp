// Ctrl+Q ends the tessavue program as a person's desktop runs it: real key presses (XTest) on a
// private Xvfb with a tray host, once with the main window focused and once with the tray menu
// open and no window. Either way hosting stops first (the phone's connection ends) and the
// program exits with status 0.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/x11_display.hpp"
#include "tests/program/program_desktop.hpp"

// Last: Xlib's macros (Status, Bool, None) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tessavue::testing {
namespace {

// Generous: the sanitizer build starts and draws several times slower, beside other tests.
constexpr double startSeconds = 60.0;
constexpr double stepSeconds = 20.0;
// Quitting waits at most two seconds for the session host; the rest is the sanitizer build's exit.
constexpr double quitSeconds = 8.0;

// Windows come and go while the test walks the tree (the window closing, the menu opening): a
// request about one that has just gone is answered with an error, which is no failure here.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

std::vector<Window> childrenOf(Display* display, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> found;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    found.assign(children, children + count);
  }
  if (children) XFree(children);
  return found;
}

// The first window of class `windowClass` at or below `window`; 0 when there is none.
Window windowOfClass(Display* display, Window window, const std::string& windowClass) {
  for (const Window child : childrenOf(display, window)) {
    if (classOf(display, child) == windowClass) return child;
    if (const Window below = windowOfClass(display, child, windowClass)) return below;
  }
  return 0;
}

// The program's tray icon: its window inside the tray host's.
Window trayIcon(Display* display) {
  for (const Window child : childrenOf(display, DefaultRootWindow(display))) {
    if (classOf(display, child) != "trayer") continue;
    if (const Window icon = windowOfClass(display, child, "tessavue")) return icon;
  }
  return 0;
}

// A menu the program shows: a mapped top-level window of its own that the window manager does not
// place (a popup).
bool popupShown(Display* display) {
  for (const Window child : childrenOf(display, DefaultRootWindow(display))) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, child, &attributes) && attributes.override_redirect &&
        attributes.map_state == IsViewable && classOf(display, child) == "tessavue") {
      return true;
    }
  }
  return false;
}

bool focused(Display* display, Window window) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus == window;
}

void pressCtrlQ(Display* display) {
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode q = XKeysymToKeycode(display, XK_q);
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  XTestFakeKeyEvent(display, q, True, CurrentTime);
  XTestFakeKeyEvent(display, q, False, CurrentTime);
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  XSync(display, False);
}

void rightClick(Display* display, Window window) {
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width / 2,
                        attributes.height / 2, &x, &y, &child);
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XTestFakeButtonEvent(display, Button3, True, CurrentTime);
  XTestFakeButtonEvent(display, Button3, False, CurrentTime);
  XSync(display, False);
}

// Asks the window to close as a window manager's close button does.
void closeWindow(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

class ProgramQuit : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string failure;
    desktop = ProgramDesktop::start("1280x800x24", failure);
    ASSERT_TRUE(desktop) << failure;
    auto opened = X11Connection::open(desktop->display());
    ASSERT_TRUE(opened);
    display.emplace(std::move(*opened));
    XSetErrorHandler(ignoreXErrors);
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display->get(), &event, &error, &major, &minor));
    ASSERT_TRUE(desktop->remember(remembered, failure)) << failure;
    program = ProgramProcess::start(*desktop, startSeconds, failure);
    ASSERT_TRUE(program) << failure;
    Display* x = display->get();
    window = waitForMainWindow(x, startSeconds);
    ASSERT_TRUE(window) << program->printed();
  }

  void TearDown() override {
    phone.reset();
    program.reset();  // killed if it still runs
    display.reset();
    desktop.reset();
  }

  // A remembered phone connects, so that stopping hosting shows as its connection ending.
  void connectPhone() {
    std::string failure;
    phone = resumeRememberedPhone(program->port(), remembered, failure);
    ASSERT_TRUE(phone) << failure << "\n" << program->printed();
  }

  void expectHostingStoppedAndQuit() {
    EXPECT_TRUE(phone->waitForClose(quitSeconds)) << "the phone's connection did not end";
    const auto status = program->waitForExit(quitSeconds);
    ASSERT_TRUE(status) << "still running " << quitSeconds << " s after Ctrl+Q\n"
                        << program->printed();
    EXPECT_EQ(*status, 0) << program->printed();
  }

  TrustedDevice remembered = TrustedDevice::create("Remembered Pixel");
  std::unique_ptr<ProgramDesktop> desktop;
  std::optional<X11Connection> display;
  std::unique_ptr<ProgramProcess> program;
  std::unique_ptr<phone::PhoneClient> phone;
  Window window = 0;
};

TEST_F(ProgramQuit, CtrlQInTheWindowStopsHostingAndQuits) {
  Display* x = display->get();
  ASSERT_TRUE(waitFor([&] { return focused(x, window); }, stepSeconds))
      << "the window never took the keyboard focus";
  connectPhone();
  pressCtrlQ(x);
  expectHostingStoppedAndQuit();
}

TEST_F(ProgramQuit, CtrlQWithTheTrayMenuOpenStopsHostingAndQuits) {
  Display* x = display->get();
  // Only the tray is left: the window is closed, as its close button does.
  closeWindow(x, window);
  ASSERT_TRUE(waitFor([&] { return !isViewable(x, window); }, stepSeconds))
      << "the window did not close";
  Window icon = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        icon = trayIcon(x);
        return isViewable(x, icon);
      },
      stepSeconds))
      << "the tray icon never docked";
  connectPhone();
  rightClick(x, icon);
  ASSERT_TRUE(waitFor([&] { return popupShown(x); }, stepSeconds)) << "the tray menu did not open";
  pressCtrlQ(x);
  expectHostingStoppedAndQuit();
}

}  // namespace
}  // namespace tessavue::testing
