#pragma once

// A connection to the X display and the geometry of its main display. Shared by the input and
// capture backends; each thread that talks to X opens its own connection.

#include <memory>
#include <optional>
#include <string>

using Display = struct _XDisplay;

namespace tessavue {

// A rectangle in root-window pixels.
struct DisplayRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const DisplayRect&, const DisplayRect&) = default;
};

class X11Connection {
 public:
  // Opens `displayName`, or $DISPLAY when empty; nothing when it cannot be opened.
  static std::optional<X11Connection> open(const std::string& displayName = {});
  X11Connection(X11Connection&&) noexcept;
  X11Connection& operator=(X11Connection&&) noexcept;
  ~X11Connection();

  Display* get() const { return display; }

  // The main display: the RandR primary output's rectangle, else the output at the origin, else
  // the whole root window.
  DisplayRect mainDisplayRect() const;

 private:
  explicit X11Connection(Display* display) : display(display) {}
  Display* display = nullptr;
};

}  // namespace tessavue
