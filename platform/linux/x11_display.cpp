/*
 * Owns an Xlib connection and finds the main monitor's rectangle in the root window. A move leaves
 * the source null, so one object closes the connection; a moved-from object must not be asked for
 * the rectangle. RandR supplies it: the primary output if active, else the first active one at the
 * origin, else the whole screen.
 */
#include "platform/x11_display.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <utility>

namespace tessavue {

std::optional<X11Connection> X11Connection::open(const std::string& displayName) {
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!display) return std::nullopt;
  return X11Connection(display);
}

X11Connection::X11Connection(X11Connection&& other) noexcept
    : display(std::exchange(other.display, nullptr)) {}

X11Connection& X11Connection::operator=(X11Connection&& other) noexcept {
  if (this != &other) {
    if (display) XCloseDisplay(display);
    display = std::exchange(other.display, nullptr);
  }
  return *this;
}

X11Connection::~X11Connection() {
  if (display) XCloseDisplay(display);
}

DisplayRect X11Connection::mainDisplayRect() const {
  const Window root = DefaultRootWindow(display);
  const int screen = DefaultScreen(display);
  const DisplayRect whole{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};

  int eventBase = 0;
  int errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return whole;
  // The Current variant returns the configuration the server already knows, without a slow probe
  // of the hardware.
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (!resources) return whole;

  auto outputRect = [&](RROutput output) -> std::optional<DisplayRect> {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
    if (!info) return std::nullopt;
    std::optional<DisplayRect> rect;
    // A connected output that is switched off has no CRTC, and so no position or size.
    if (info->connection == RR_Connected && info->crtc != None) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
        if (crtc->width > 0 && crtc->height > 0) {
          rect = DisplayRect{crtc->x, crtc->y, static_cast<int>(crtc->width),
                             static_cast<int>(crtc->height)};
        }
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(info);
    return rect;
  };

  std::optional<DisplayRect> found;
  if (const RROutput primary = XRRGetOutputPrimary(display, root); primary != None) {
    found = outputRect(primary);
  }
  // Runs only when the primary is unset or inactive: with outputs at (1920, 0) and (0, 0), the
  // second is taken.
  for (int i = 0; !found && i < resources->noutput; ++i) {
    auto rect = outputRect(resources->outputs[i]);
    if (rect && rect->x == 0 && rect->y == 0) found = rect;
  }
  XRRFreeScreenResources(resources);
  return found.value_or(whole);
}

}  // namespace tessavue
