#include "platform/permissions.hpp"

#include <memory>
#include <string>
#include <utility>

#include "platform/x11_display.hpp"

#include <X11/Xlib.h>
// For the per-connection error hook; it also defines min and max, which nothing here wants.
#include <X11/Xlibint.h>
#undef min
#undef max
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tessavue {

namespace {

// A refused read must be an answer, not the end of the process: Xlib's default error handler
// exits, and the global handler belongs to everyone in the process. An extension record of our
// own on this private connection sees every error of a reply first and swallows it, so the
// request simply fails.
int swallowError(Display*, xError*, XExtCodes*, int* returnCode) {
  *returnCode = 0;
  return 1;
}

bool canReadPixels(Display* display) {
  XExtCodes* codes = XAddExtension(display);
  if (!codes) return false;
  XESetError(display, codes->extension, swallowError);
  // One pixel of the root window: the smallest read that the server must authorise like any
  // capture of the screen.
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  XDestroyImage(image);
  return true;
}

bool offersInjection(Display* display) {
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) == True;
}

class X11Permissions final : public Permissions {
 public:
  explicit X11Permissions(std::string displayName) : displayName(std::move(displayName)) {
    refresh();
  }

  bool screenRecording() const override { return screen; }
  bool accessibility() const override { return input; }

  void refresh() override {
    auto connection = X11Connection::open(displayName);
    if (!connection) {
      screen = false;
      input = false;
      return;
    }
    screen = canReadPixels(connection->get());
    input = offersInjection(connection->get());
  }

 private:
  std::string displayName;
  bool screen = false;
  bool input = false;
};

}  // namespace

std::unique_ptr<Permissions> makeX11Permissions(const std::string& displayName) {
  return std::make_unique<X11Permissions>(displayName);
}

}  // namespace tessavue
