#pragma once

// The grab step of the X11 capturer on its own, for the capture streams and the benchmark.

#include <memory>
#include <string>
#include <vector>

#include "platform/bgra_image.hpp"
#include "platform/x11_display.hpp"

namespace tessavue {

// One X connection that grabs the main display through shared memory (plain image requests when
// the server offers none) and watches it for changes. Not thread-safe: one thread uses it.
class X11FrameGrabber {
 public:
  // Opens `displayName` ($DISPLAY when empty); throws DisplayCaptureError.
  static std::unique_ptr<X11FrameGrabber> open(const std::string& displayName, bool showsCursor);
  ~X11FrameGrabber();
  X11FrameGrabber(const X11FrameGrabber&) = delete;
  X11FrameGrabber& operator=(const X11FrameGrabber&) = delete;

  // The main display's rectangle in root-window pixels.
  DisplayRect rect() const;
  // The descriptor of the connection, readable when the server has sent something.
  int fileDescriptor() const;
  // Reads everything the server sent: true when the screen changed, the pointer moved or its
  // image changed since the last call. Follows a changed main display. The pointer, which moves
  // without telling, costs a round trip to look at: `lookAtPointer` false leaves it for a later
  // call (the position a grab draws is the one the last look found).
  bool collectChanges(bool lookAtPointer = true);
  // Looks at the pointer alone: true when it moved on or near the display. A grab looks at it
  // anyway, along with its reads, unless this has just done so.
  bool pointerMoved();
  // Whether Xlib holds events it read along with replies: the descriptor no longer says so.
  bool hasQueuedEvents() const;
  // The main display's pixels now, with the pointer drawn in when asked; valid until the next
  // grab. Throws DisplayCaptureError when the display cannot be read.
  BGRAImageView grab();

  // Rows [first, end) of the display.
  struct RowSpan {
    int first = 0;
    int end = 0;
  };
  struct ChangedGrab {
    BGRAImageView pixels;       // the whole display as it is now, valid until the next grab
    bool whole = true;          // every row was read again (the first grab, a new size, no reports)
    std::vector<RowSpan> rows;  // otherwise the rows that changed, in order, apart
    // The columns [firstColumn, endColumn) hold every change within those rows.
    int firstColumn = 0;
    int endColumn = 0;
  };
  // Reads again only the areas the server reported damaged since the last grab, and draws the
  // pointer again where it moved; the other rows of the kept image are still the screen's.
  // Throws DisplayCaptureError when the display cannot be read.
  ChangedGrab grabChanges();
  // Whether grabs go through shared memory.
  bool usesSharedMemory() const;

 private:
  struct Impl;
  explicit X11FrameGrabber(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl;
};

}  // namespace tessavue
