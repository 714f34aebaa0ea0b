#pragma once

// The two desktop permissions that screen sharing and remote control depend on. On X11 nothing
// grants them one by one: Screen Recording means the display can be opened and read, and
// Accessibility means the display offers the XTest extension for injected input. Both answers are
// cached; they change only when refresh() checks again, so readers on the main thread never wait
// for the display.

#include <memory>
#include <string>

namespace tessavue {

class Permissions {
 public:
  virtual ~Permissions() = default;
  // The display can be opened and its pixels read.
  virtual bool screenRecording() const = 0;
  // Input events can be injected into the display.
  virtual bool accessibility() const = 0;
  // Checks both again; the only way either answer changes.
  virtual void refresh() = 0;
};

// Checks `displayName` (empty: $DISPLAY) once now and again at every refresh, each time on a
// connection of its own that is closed right after.
std::unique_ptr<Permissions> makeX11Permissions(const std::string& displayName = {});

}  // namespace tessavue
