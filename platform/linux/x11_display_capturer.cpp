#include "platform/linux/x11_display_capturer.hpp"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "common/serial_queue.hpp"
#include "platform/area_scaling.hpp"
#include "platform/display_capturer.hpp"
#include "platform/image_scaler.hpp"

namespace tessavue {
namespace {

// Larger than any pointer image X servers hand out (64×64 at most in practice).
constexpr int maximumCursorSide = 256;

const char* const displayUnavailable =
    "The main display is unavailable. Reconnect your display and try again.";

// Xlib's default error handler ends the process, and a grab of a display that just shrank fails
// with an error. Our connections' errors are recorded here instead and read after a round trip;
// errors of other connections go on to whichever handler was installed before.
class XErrorTrap {
 public:
  static void watch(Display* display) {
    std::call_once(installed, [] { previous = XSetErrorHandler(&XErrorTrap::handle); });
    std::lock_guard guard(lock);
    errors()[display] = Success;
  }

  static void unwatch(Display* display) {
    std::lock_guard guard(lock);
    errors().erase(display);
  }

  // The first error code since the last call, or Success. Unless `afterReply` (a request whose
  // reply has just come, so the server has handled everything before it), waits for the server
  // to handle every request so far.
  static int take(Display* display, bool afterReply = false) {
    if (!afterReply) XSync(display, False);
    std::lock_guard guard(lock);
    auto found = errors().find(display);
    if (found == errors().end()) return Success;
    return std::exchange(found->second, Success);
  }

 private:
  static int handle(Display* display, XErrorEvent* event) {
    {
      std::lock_guard guard(lock);
      auto found = errors().find(display);
      if (found != errors().end()) {
        if (found->second == Success) found->second = event->error_code;
        return 0;
      }
    }
    return previous ? previous(display, event) : 0;
  }

  static std::map<Display*, int>& errors() {
    static std::map<Display*, int> table;
    return table;
  }

  static inline std::mutex lock;
  static inline std::once_flag installed;
  static inline XErrorHandler previous = nullptr;
};

// Memory order blue, green, red, unused: what the scaler and the encoder read.
bool isBGRX(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
         image.green_mask == 0xFF00 && image.blue_mask == 0xFF &&
         image.bytes_per_line >= image.width * 4;
}

// Blends the pointer image (premultiplied ARGB) onto `pixels` with its hotspot at (x, y) of the
// root window.
void drawCursor(const XFixesCursorImage& cursor, int x, int y, const DisplayRect& rect,
                std::uint8_t* pixels, std::size_t stride) {
  const int left = x - cursor.xhot - rect.x;
  const int top = y - cursor.yhot - rect.y;
  const int firstRow = std::max(0, -top);
  const int lastRow = std::min<int>(cursor.height, rect.height - top);
  const int firstColumn = std::max(0, -left);
  const int lastColumn = std::min<int>(cursor.width, rect.width - left);
  for (int row = firstRow; row < lastRow; ++row) {
    std::uint8_t* target = pixels + stride * static_cast<std::size_t>(top + row);
    for (int column = firstColumn; column < lastColumn; ++column) {
      // XFixes hands out 32-bit pixels in longs.
      const auto argb = static_cast<std::uint32_t>(
          cursor.pixels[static_cast<std::size_t>(row) * cursor.width + column]);
      const std::uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      std::uint8_t* pixel = target + static_cast<std::size_t>(left + column) * 4;
      const std::uint32_t keep = 255 - alpha;
      const std::uint32_t source[3] = {argb & 0xFF, (argb >> 8) & 0xFF, (argb >> 16) & 0xFF};
      for (int channel = 0; channel < 3; ++channel) {
        const std::uint32_t blended = source[channel] + (pixel[channel] * keep + 127) / 255;
        pixel[channel] = static_cast<std::uint8_t>(std::min<std::uint32_t>(blended, 255));
      }
    }
  }
}

}  // namespace

struct X11FrameGrabber::Impl {
  X11Connection connection;
  Display* display = nullptr;
  Window root = 0;
  bool showsCursor = true;
  DisplayRect rect;

  bool hasDamage = false;
  int damageEventBase = 0;
  Damage damage = 0;
  bool hasFixes = false;
  int fixesEventBase = 0;
  bool hasRandr = false;
  int randrEventBase = 0;
  int pointerX = -1;
  int pointerY = -1;
  // The pointer's image, fetched again only when the server says it changed.
  XFixesCursorImage* cursorImage = nullptr;
  bool cursorChanged = true;
  // An event since the last look said the screen or the pointer's image changed.
  bool changeReported = false;
  // A report said the screens were configured anew.
  bool configurationChanged = false;

  bool sharedMemory = false;
  XImage* image = nullptr;  // the shared image, or the newest plain one
  XShmSegmentInfo segment{};
  // The areas the server reported damaged since the damage was last taken (root-window
  // coordinates), and their bounds; past `damagedAreaLimit` areas only the bounds are kept.
  static constexpr std::size_t damagedAreaLimit = 256;
  std::vector<XRectangle> damagedAreas;
  int damagedLeft = 0;
  int damagedTop = 0;
  int damagedRight = 0;
  int damagedBottom = 0;
  bool damagedOverflow = false;
  // A second shared segment that narrow changes are read into before they are copied into the
  // image, so the server copies only the changed rectangle; made when first needed.
  XShmSegmentInfo narrowSegment{};
  std::size_t narrowCapacity = 0;
  bool narrowUnavailable = false;
  // The kept image holds the whole display (after a whole grab, until it is made anew).
  bool imageCurrent = false;
  // Where the pointer was last drawn into the kept image (display pixels, clipped to it) and the
  // screen's pixels it covers there, which are put back when it moves: the rest of the kept image
  // is the screen as last read.
  struct PointerArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> covered;
    X11FrameGrabber::RowSpan rows() const { return {top, top + height}; }
  };
  std::optional<PointerArea> drawnArea;
  int drawnPointerX = -1;
  int drawnPointerY = -1;
  // The pointer was looked at since the last grab (or its position came with its image).
  bool pointerSeen = false;
  // A look at the pointer sent along with the reads of a grab, whose answer comes with theirs.
  std::optional<unsigned int> pointerQuery;

  explicit Impl(X11Connection opened) : connection(std::move(opened)) {
    display = connection.get();
    root = DefaultRootWindow(display);
  }

  ~Impl() {
    if (cursorImage) XFree(cursorImage);
    releaseImage();
    if (damage) XDamageDestroy(display, damage);
    XSync(display, False);
    XErrorTrap::unwatch(display);
  }

  void releaseNarrowSegment() {
    if (!narrowCapacity) return;
    XShmDetach(display, &narrowSegment);
    XSync(display, False);
    shmdt(narrowSegment.shmaddr);
    narrowSegment = XShmSegmentInfo{};
    narrowCapacity = 0;
  }

  // A narrow segment of at least `size` bytes; false when none can be had (grabs then read whole
  // rows).
  bool narrowSegmentOf(std::size_t size) {
    if (narrowCapacity >= size) return true;
    if (narrowUnavailable) return false;
    releaseNarrowSegment();
    // Room for the whole display at once, so it is made once per display size.
    const std::size_t capacity = std::max(size, static_cast<std::size_t>(image->bytes_per_line) *
                                                    static_cast<std::size_t>(rect.height));
    narrowSegment.shmid = shmget(IPC_PRIVATE, capacity, IPC_CREAT | 0600);
    if (narrowSegment.shmid < 0) {
      narrowUnavailable = true;
      return false;
    }
    void* address = shmat(narrowSegment.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(narrowSegment.shmid, IPC_RMID, nullptr);
      narrowUnavailable = true;
      return false;
    }
    narrowSegment.shmaddr = static_cast<char*>(address);
    narrowSegment.readOnly = False;
    XShmAttach(display, &narrowSegment);
    const int error = XErrorTrap::take(display);
    shmctl(narrowSegment.shmid, IPC_RMID, nullptr);
    if (error != Success) {
      shmdt(address);
      narrowSegment = XShmSegmentInfo{};
      narrowUnavailable = true;
      return false;
    }
    narrowCapacity = capacity;
    return true;
  }

  void releaseImage() {
    releaseNarrowSegment();
    if (!image) return;
    if (sharedMemory) {
      XShmDetach(display, &segment);
      XSync(display, False);
      shmdt(segment.shmaddr);
      image->data = nullptr;  // not ours to free: it is the segment
    }
    XDestroyImage(image);
    image = nullptr;
  }

  // The shared image for the current rectangle; false when the server cannot share memory with
  // us (a remote display, another IPC namespace), and grabs fall back to plain image requests.
  bool makeSharedImage() {
    if (!XShmQueryExtension(display)) return false;
    const int screen = DefaultScreen(display);
    // The image keeps a pointer to `segment`: it must be the member, not a copy.
    segment = XShmSegmentInfo{};
    XImage* created =
        XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                        ZPixmap, nullptr, &segment, rect.width, rect.height);
    if (!created) return false;
    if (!isBGRX(*created)) {
      XDestroyImage(created);
      throw DisplayCaptureError("The display’s pixel format cannot be captured.");
    }
    const std::size_t size =
        static_cast<std::size_t>(created->bytes_per_line) * static_cast<std::size_t>(rect.height);
    segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
      XDestroyImage(created);
      return false;
    }
    void* address = shmat(segment.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(segment.shmid, IPC_RMID, nullptr);
      XDestroyImage(created);
      return false;
    }
    segment.shmaddr = created->data = static_cast<char*>(address);
    segment.readOnly = False;
    XShmAttach(display, &segment);
    const int error = XErrorTrap::take(display);
    // Marked for removal now: the segment goes away once both sides have detached, even if we
    // crash.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (error != Success) {
      shmdt(address);
      created->data = nullptr;
      XDestroyImage(created);
      return false;
    }
    image = created;
    sharedMemory = true;
    return true;
  }

  void prepareImage() {
    releaseImage();
    sharedMemory = false;
    imageCurrent = false;
    drawnArea.reset();
    rect = connection.mainDisplayRect();
    if (rect.width < 1 || rect.height < 1 || rect.width > BGRAImage::maximumSide ||
        rect.height > BGRAImage::maximumSide) {
      throw DisplayCaptureError(displayUnavailable);
    }
    makeSharedImage();
  }

  bool readPixels() {
    if (damage) {
      takeQueuedEvents();
      subtractDamage();
      forgetDamage();
      changeReported = false;  // what was reported is read now
    }
    if (sharedMemory) return readSpans({{0, rect.height}}, 0, rect.width);
    // The plain request below waits for everything sent before it.
    XImage* fresh =
        XGetImage(display, root, rect.x, rect.y, rect.width, rect.height, AllPlanes, ZPixmap);
    if (XErrorTrap::take(display, /*afterReply=*/true) != Success || !fresh) {
      if (fresh) XDestroyImage(fresh);
      return false;
    }
    if (!isBGRX(*fresh)) {
      XDestroyImage(fresh);
      throw DisplayCaptureError("The display’s pixel format cannot be captured.");
    }
    if (image) XDestroyImage(image);
    image = fresh;
    return true;
  }

  // Notes an area the server reported damaged.
  void noteDamage(const XRectangle& area) {
    const int right = area.x + area.width;
    const int bottom = area.y + area.height;
    if (damagedAreas.empty() && !damagedOverflow) {
      damagedLeft = area.x;
      damagedTop = area.y;
      damagedRight = right;
      damagedBottom = bottom;
    } else {
      damagedLeft = std::min(damagedLeft, static_cast<int>(area.x));
      damagedTop = std::min(damagedTop, static_cast<int>(area.y));
      damagedRight = std::max(damagedRight, right);
      damagedBottom = std::max(damagedBottom, bottom);
    }
    if (damagedOverflow) return;
    if (damagedAreas.size() < damagedAreaLimit) {
      damagedAreas.push_back(area);
    } else {
      damagedOverflow = true;
      damagedAreas.clear();
    }
  }

  void forgetDamage() {
    damagedAreas.clear();
    damagedOverflow = false;
  }

  // Handles the events Xlib has already read (replies bring them along) without reading more.
  void takeQueuedEvents() {
    while (XEventsQueued(display, QueuedAlready) > 0) handleNextEvent();
  }

  // Handles one queued event.
  void handleNextEvent();

  // The display's damaged rows since the last look, and the damage taken from the server. The
  // server reports each area as it is damaged, so this costs no round trip: every change before
  // the subtraction has been reported (a report still on its way makes the next grab read those
  // pixels once more), and every one after it is reported anew.
  std::vector<X11FrameGrabber::RowSpan> takeDamagedRows(int& firstColumn, int& endColumn) {
    takeQueuedEvents();
    subtractDamage();
    changeReported = false;  // what was reported is read now
    std::vector<X11FrameGrabber::RowSpan> rows;
    auto add = [&](int left, int top, int right, int bottom) {
      const int first = std::max(0, top - rect.y);
      const int end = std::min(rect.height, bottom - rect.y);
      const bool across = left < rect.x + rect.width && right > rect.x;
      if (first < end && across) {
        rows.push_back({first, end});
        firstColumn = std::min(firstColumn, std::max(0, left - rect.x));
        endColumn = std::max(endColumn, std::min(rect.width, right - rect.x));
      }
    };
    if (damagedOverflow) {
      add(damagedLeft, damagedTop, damagedRight, damagedBottom);
    } else {
      for (const XRectangle& area : damagedAreas) {
        add(area.x, area.y, area.x + area.width, area.y + area.height);
      }
    }
    forgetDamage();
    return rows;
  }

  // Reads rows `spans` (in order, apart) of columns [firstColumn, endColumn) into the kept shared
  // image. Every read is sent at once, together with whatever was asked before them (the damage
  // taken, the look at the pointer), and their answers come back together: one round trip. A
  // change much narrower than the display is read as rectangles through the narrow segment, so
  // the server copies only them; whole rows go straight into the image.
  bool readSpans(const std::vector<X11FrameGrabber::RowSpan>& spans, int firstColumn,
                 int endColumn) {
    if (spans.empty()) return true;
    const auto rowBytes = static_cast<std::size_t>(endColumn - firstColumn) * 4;
    std::size_t total = 0;
    for (const auto& span : spans)
      total += rowBytes * static_cast<std::size_t>(span.end - span.first);
    const bool narrow = endColumn - firstColumn <= rect.width / 2 && narrowSegmentOf(total);
    struct Read {
      xcb_shm_get_image_cookie_t cookie;
      X11FrameGrabber::RowSpan span;
      std::size_t offset;
    };
    std::vector<Read> reads;
    reads.reserve(spans.size());
    xcb_connection_t* const connection = XGetXCBConnection(display);
    std::size_t offset = 0;
    for (const auto& span : spans) {
      const auto rows = static_cast<std::uint16_t>(span.end - span.first);
      if (narrow) {
        reads.push_back({xcb_shm_get_image(connection, static_cast<xcb_drawable_t>(root),
                                           static_cast<std::int16_t>(rect.x + firstColumn),
                                           static_cast<std::int16_t>(rect.y + span.first),
                                           static_cast<std::uint16_t>(endColumn - firstColumn),
                                           rows, ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                           static_cast<xcb_shm_seg_t>(narrowSegment.shmseg),
                                           static_cast<std::uint32_t>(offset)),
                         span, offset});
        offset += rowBytes * rows;
      } else {
        const auto at =
            static_cast<std::size_t>(span.first) * static_cast<std::size_t>(image->bytes_per_line);
        reads.push_back(
            {xcb_shm_get_image(
                 connection, static_cast<xcb_drawable_t>(root), static_cast<std::int16_t>(rect.x),
                 static_cast<std::int16_t>(rect.y + span.first),
                 static_cast<std::uint16_t>(rect.width), rows, ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP,
                 static_cast<xcb_shm_seg_t>(segment.shmseg), static_cast<std::uint32_t>(at)),
             span, at});
      }
    }
    bool read = true;
    for (const Read& pending : reads) {
      xcb_generic_error_t* error = nullptr;
      xcb_shm_get_image_reply_t* reply =
          xcb_shm_get_image_reply(connection, pending.cookie, &error);
      read = read && reply && !error;
      std::free(reply);
      std::free(error);
      if (!read || !narrow) continue;
      for (int row = pending.span.first; row < pending.span.end; ++row) {
        std::memcpy(image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line +
                        static_cast<std::ptrdiff_t>(firstColumn) * 4,
                    narrowSegment.shmaddr + pending.offset +
                        rowBytes * static_cast<std::size_t>(row - pending.span.first),
                    rowBytes);
      }
    }
    return read;
  }

  // Empties the server's record of damage; what is damaged after this is reported anew.
  void subtractDamage() {
    xcb_damage_subtract(XGetXCBConnection(display), static_cast<xcb_damage_damage_t>(damage),
                        XCB_NONE, XCB_NONE);
  }

  // Sends a look at the pointer that travels with the requests after it, unless its position is
  // known already: its answer is taken after theirs, at no round trip of its own.
  void askForPointer() {
    if (pointerSeen || pointerQuery) return;
    pointerQuery = xcb_query_pointer(XGetXCBConnection(display), root).sequence;
  }

  void takePointerAnswer() {
    if (!pointerQuery) return;
    const xcb_query_pointer_cookie_t cookie{*pointerQuery};
    pointerQuery.reset();
    xcb_generic_error_t* error = nullptr;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(XGetXCBConnection(display), cookie, &error);
    if (reply && reply->same_screen) {
      pointerX = reply->root_x;
      pointerY = reply->root_y;
    }
    std::free(reply);
    std::free(error);
  }

  // Looks at the pointer now: true when it moved on or near the display.
  bool lookAtPointer() {
    Window rootReturn = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, root, &rootReturn, &child, &x, &y, &windowX, &windowY, &mask)) {
      return false;
    }
    pointerSeen = true;
    if (x == pointerX && y == pointerY) return false;
    // Moves on another monitor change nothing here; the margin covers the pointer's image.
    auto nearDisplay = [this](int px, int py) {
      return px >= rect.x - maximumCursorSide && px < rect.x + rect.width + maximumCursorSide &&
             py >= rect.y - maximumCursorSide && py < rect.y + rect.height + maximumCursorSide;
    };
    const bool near = nearDisplay(x, y) || nearDisplay(pointerX, pointerY);
    pointerX = x;
    pointerY = y;
    return near;
  }

  // Puts back the screen's pixels where the pointer was drawn.
  void wipePointer() {
    if (!drawnArea) return;
    const PointerArea& area = *drawnArea;
    const auto rowBytes = static_cast<std::size_t>(area.width) * 4;
    for (int row = 0; row < area.height; ++row) {
      std::memcpy(image->data +
                      static_cast<std::ptrdiff_t>(area.top + row) * image->bytes_per_line +
                      static_cast<std::ptrdiff_t>(area.left) * 4,
                  area.covered.data() + static_cast<std::size_t>(row) * area.width, rowBytes);
    }
    drawnArea.reset();
  }

  // Fetches the pointer's image again when it changed.
  void refreshCursor() {
    if (cursorChanged || !cursorImage) {
      if (cursorImage) XFree(cursorImage);
      cursorImage = XFixesGetCursorImage(display);
      cursorChanged = false;
      // A new image: it is drawn again wherever it is.
      drawnPointerX = -1;
      if (cursorImage) {
        pointerX = cursorImage->x;
        pointerY = cursorImage->y;
        pointerSeen = true;
      }
    }
  }

  // Draws the pointer where it is, keeping the pixels it covers; the image holds none drawn.
  void drawPointer() {
    drawnArea.reset();
    drawnPointerX = pointerX;
    drawnPointerY = pointerY;
    if (!cursorImage) return;
    const int left = pointerX - cursorImage->xhot - rect.x;
    const int top = pointerY - cursorImage->yhot - rect.y;
    PointerArea area;
    area.left = std::max(0, left);
    area.top = std::max(0, top);
    area.width = std::min(rect.width, left + static_cast<int>(cursorImage->width)) - area.left;
    area.height = std::min(rect.height, top + static_cast<int>(cursorImage->height)) - area.top;
    if (area.width <= 0 || area.height <= 0) return;
    area.covered.resize(static_cast<std::size_t>(area.width) * area.height);
    const auto rowBytes = static_cast<std::size_t>(area.width) * 4;
    for (int row = 0; row < area.height; ++row) {
      std::memcpy(area.covered.data() + static_cast<std::size_t>(row) * area.width,
                  image->data +
                      static_cast<std::ptrdiff_t>(area.top + row) * image->bytes_per_line +
                      static_cast<std::ptrdiff_t>(area.left) * 4,
                  rowBytes);
    }
    drawCursor(*cursorImage, pointerX, pointerY, rect, reinterpret_cast<std::uint8_t*>(image->data),
               static_cast<std::size_t>(image->bytes_per_line));
    drawnArea = std::move(area);
  }
};

namespace {

// Sorts and joins spans that overlap or touch.
std::vector<X11FrameGrabber::RowSpan> merged(std::vector<X11FrameGrabber::RowSpan> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<X11FrameGrabber::RowSpan> out;
  for (const auto& span : spans) {
    if (!out.empty() && span.first <= out.back().end) {
      out.back().end = std::max(out.back().end, span.end);
    } else {
      out.push_back(span);
    }
  }
  return out;
}

bool overlaps(const std::vector<X11FrameGrabber::RowSpan>& spans, X11FrameGrabber::RowSpan span) {
  return std::any_of(spans.begin(), spans.end(), [&](const auto& other) {
    return other.first < span.end && span.first < other.end;
  });
}

}  // namespace

X11FrameGrabber::X11FrameGrabber(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}
X11FrameGrabber::~X11FrameGrabber() = default;

std::unique_ptr<X11FrameGrabber> X11FrameGrabber::open(const std::string& displayName,
                                                       bool showsCursor) {
  auto connection = X11Connection::open(displayName);
  if (!connection) throw DisplayCaptureError("The display could not be opened.");
  XErrorTrap::watch(connection->get());
  auto impl = std::make_unique<Impl>(std::move(*connection));
  impl->showsCursor = showsCursor;
  Display* display = impl->display;

  int errorBase = 0;
  impl->hasDamage = XDamageQueryExtension(display, &impl->damageEventBase, &errorBase);
  if (impl->hasDamage)
    impl->damage = XDamageCreate(display, impl->root, XDamageReportDeltaRectangles);
  impl->hasFixes = XFixesQueryExtension(display, &impl->fixesEventBase, &errorBase);
  if (impl->hasFixes && showsCursor) {
    XFixesSelectCursorInput(display, impl->root, XFixesDisplayCursorNotifyMask);
  }
  impl->hasRandr = XRRQueryExtension(display, &impl->randrEventBase, &errorBase);
  if (impl->hasRandr) XRRSelectInput(display, impl->root, RRScreenChangeNotifyMask);
  impl->prepareImage();
  if (XErrorTrap::take(display) != Success) {
    throw DisplayCaptureError("The display could not be prepared for capture.");
  }
  return std::unique_ptr<X11FrameGrabber>(new X11FrameGrabber(std::move(impl)));
}

DisplayRect X11FrameGrabber::rect() const { return impl->rect; }

int X11FrameGrabber::fileDescriptor() const { return ConnectionNumber(impl->display); }

bool X11FrameGrabber::usesSharedMemory() const { return impl->sharedMemory; }

void X11FrameGrabber::Impl::handleNextEvent() {
  XEvent event;
  XNextEvent(display, &event);
  if (hasDamage && event.type == damageEventBase + XDamageNotify) {
    noteDamage(reinterpret_cast<const XDamageNotifyEvent&>(event).area);
    changeReported = true;
  } else if (hasFixes && event.type == fixesEventBase + XFixesCursorNotify) {
    cursorChanged = true;
    changeReported = changeReported || showsCursor;
  } else if (hasRandr && event.type == randrEventBase + RRScreenChangeNotify) {
    XRRUpdateConfiguration(&event);
    configurationChanged = true;
  }
}

bool X11FrameGrabber::hasQueuedEvents() const {
  return XEventsQueued(impl->display, QueuedAlready) > 0;
}

bool X11FrameGrabber::collectChanges(bool lookAtPointer) {
  Display* display = impl->display;
  impl->pointerSeen = false;  // an earlier look is no news of where the pointer is now
  // Without damage reports every look is a change: frames then come at the full rate.
  bool changed = !impl->hasDamage;
  // One read of what the server sent; the events it brought are then handled from the queue.
  if (XPending(display) > 0) impl->takeQueuedEvents();
  changed = std::exchange(impl->changeReported, false) || changed;
  const bool displayChanged = std::exchange(impl->configurationChanged, false);
  if (displayChanged && impl->connection.mainDisplayRect() != impl->rect) {
    impl->prepareImage();
    changed = true;
  }
  if (impl->showsCursor && lookAtPointer) changed = impl->lookAtPointer() || changed;
  return changed;
}

bool X11FrameGrabber::pointerMoved() { return impl->showsCursor && impl->lookAtPointer(); }

BGRAImageView X11FrameGrabber::grab() {
  Impl& state = *impl;
  const bool drawsPointer = state.showsCursor && state.hasFixes;
  state.drawnArea.reset();  // every pixel is read again
  if (drawsPointer) {
    state.refreshCursor();
    state.askForPointer();
  }
  bool read = state.readPixels();
  if (!read) {
    // The display may have been reconfigured under us: look again once.
    state.prepareImage();
    read = state.readPixels();
  }
  state.takePointerAnswer();
  state.pointerSeen = false;
  if (!read) throw DisplayCaptureError(displayUnavailable);
  state.imageCurrent = state.sharedMemory;
  if (drawsPointer) state.drawPointer();
  XImage& image = *impl->image;
  return {reinterpret_cast<std::uint8_t*>(image.data), impl->rect.width, impl->rect.height,
          static_cast<std::size_t>(image.bytes_per_line)};
}

X11FrameGrabber::ChangedGrab X11FrameGrabber::grabChanges() {
  Impl& state = *impl;
  if (!state.imageCurrent || !state.sharedMemory || !state.damage) return {grab(), true, {}};
  int firstColumn = state.rect.width;
  int endColumn = 0;
  std::vector<RowSpan> rows = merged(state.takeDamagedRows(firstColumn, endColumn));
  // The columns read; the reported ones also take in where the pointer is wiped or drawn.
  const int readFirst = firstColumn;
  const int readEnd = endColumn;
  std::vector<RowSpan> changed = rows;
  auto changedArea = [&](const Impl::PointerArea& area) {
    changed.push_back(area.rows());
    firstColumn = std::min(firstColumn, area.left);
    endColumn = std::max(endColumn, area.left + area.width);
  };
  const bool drawsPointer = state.showsCursor && state.hasFixes;
  bool redraw = false;
  if (drawsPointer) {
    state.refreshCursor();
    // A read over the drawn pointer would leave part of it in the image: the screen's pixels go
    // back first, and it is drawn again over what is read.
    if (state.drawnArea && overlaps(rows, state.drawnArea->rows())) {
      changedArea(*state.drawnArea);
      state.wipePointer();
      redraw = true;
    }
    state.askForPointer();
  }
  if (!state.readSpans(rows, readFirst, readEnd)) {
    // The display may have been reconfigured under us: a whole grab looks again.
    state.takePointerAnswer();
    state.prepareImage();
    return {grab(), true, {}};
  }
  if (drawsPointer) {
    state.takePointerAnswer();
    const bool moved =
        state.pointerX != state.drawnPointerX || state.pointerY != state.drawnPointerY;
    if (moved || redraw) {
      if (state.drawnArea) {
        changedArea(*state.drawnArea);
        state.wipePointer();
      }
      state.drawPointer();
      if (state.drawnArea) changedArea(*state.drawnArea);
    }
  }
  state.pointerSeen = false;
  XImage& image = *state.image;
  const BGRAImageView pixels{reinterpret_cast<std::uint8_t*>(image.data), state.rect.width,
                             state.rect.height, static_cast<std::size_t>(image.bytes_per_line)};
  return {pixels, false, merged(std::move(changed)), firstColumn, endColumn};
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// A frame the stream writes into, with the number of the frame whose picture it holds (0: none).
struct KeptFrame {
  YUV420Image image;
  std::uint64_t version = 0;
};

// One stream's state. It lives on the capturer's queue: every step runs there, and the pending
// waits hold it alive until it has torn itself down.
class X11StreamState final : public std::enable_shared_from_this<X11StreamState> {
 public:
  X11StreamState(asio::io_context& context, std::string displayName,
                 DisplayStreamConfiguration configuration,
                 std::weak_ptr<DisplayStreamOutput> output)
      : displayName(std::move(displayName)),
        configuration(configuration),
        output(std::move(output)),
        context(context),
        timer(context),
        interval(std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(configuration.minimumFrameInterval))) {}

  ~X11StreamState() {
    // Still set when the queue went away with this state's waits pending: the descriptor belongs
    // to the X connection, which must close it itself.
    if (connection) connection->release();
  }

  asio::io_context& queue() { return context; }

  // Set by the dropped stream from another thread; the next step tears down.
  std::atomic<bool> cancelled{false};

  void start(const CaptureCompletion& done) {
    if (cancelled || running) {
      if (done) done(std::string("The capture was stopped before it began."));
      return;
    }
    try {
      grabber = X11FrameGrabber::open(displayName, configuration.showsCursor);
    } catch (const DisplayCaptureError& error) {
      if (done) done(std::string(error.what()));
      return;
    }
    scaler = makeImageScaler();
    running = true;
    dirty = true;  // the first frame comes at once, whatever changes
    if (done) done(std::nullopt);
    step();
  }

  void stop(const CaptureCompletion& done) {
    tearDown();
    if (done) done(std::nullopt);
  }

 private:
  void step() {
    if (!running) return;
    if (cancelled) {
      tearDown();
      return;
    }
    bool quiet = false;
    try {
      // A change that waits for its turn needs no look at the pointer until the turn comes: the
      // screen changing faster than frames are taken costs one look per frame, not per change.
      const auto now = SteadyClock::now();
      const bool due = !lastFrameAt || now - *lastFrameAt >= interval;
      dirty = grabber->collectChanges(/*lookAtPointer=*/false) || dirty;
      // A frame due anyway looks at the pointer along with its reads.
      if (due && !dirty) dirty = grabber->pointerMoved();
      if (due) lastLookAt = now;
      quiet = due && !dirty;
      if (dirty && due) {
        dirty = false;
        // Frames keep to a grid of whole intervals. Counted from each frame's actual time, every
        // late wake-up would push all later frames back and the stream would stay below its rate
        // however fast the machine. Lateness is made up only to within half an interval, so two
        // frames are never closer than that; after a quiet spell the grid starts near now.
        lastFrameAt = lastFrameAt ? std::max(*lastFrameAt + interval, now - interval / 2) : now;
        captureFrame();
      }
    } catch (const DisplayCaptureError& error) {
      fail(error.what());
      return;
    } catch (const std::exception&) {
      fail("The screen could not be captured.");
      return;
    }
    schedule(quiet);
  }

  void captureFrame() {
    const X11FrameGrabber::ChangedGrab grabbed = grabber->grabChanges();
    const BGRAImageView& pixels = grabbed.pixels;
    auto frame = freeFrame();
    const int blockRows = frame->image.blockRows();
    const int height = frame->image.lumaRows;
    // Only the exact averages scale part of a frame; other ratios are scaled whole.
    const bool partial =
        !grabbed.whole && latest && rowChangedAt.size() == static_cast<std::size_t>(blockRows) &&
        AreaScaler::handles(pixels.width, pixels.height, frame->image.width, frame->image.height);
    std::vector<bool> changed(static_cast<std::size_t>(blockRows), !partial);
    // The columns of the frame the changes fall in, in whole blocks.
    int firstColumn = 0;
    int endColumn = static_cast<int>(frame->image.lumaStride);
    if (partial && grabbed.firstColumn < grabbed.endColumn) {
      const long long sourceColumns =
          static_cast<long long>(pixels.width) * YUV420Image::blockRowHeight / frame->image.width;
      firstColumn =
          static_cast<int>(grabbed.firstColumn / sourceColumns) * YUV420Image::blockRowHeight;
      endColumn = std::min(
          endColumn, static_cast<int>((grabbed.endColumn + sourceColumns - 1) / sourceColumns) *
                         YUV420Image::blockRowHeight);
      // The last block of the picture takes its padding along.
      if (endColumn >= frame->image.width) endColumn = static_cast<int>(frame->image.lumaStride);
    }
    if (partial) {
      // A block row of the frame averages this many display rows.
      const long long sourceRows =
          static_cast<long long>(pixels.height) * YUV420Image::blockRowHeight / frame->image.height;
      for (const auto& span : grabbed.rows) {
        const auto first = static_cast<int>(span.first / sourceRows);
        const auto end = static_cast<int>((span.end + sourceRows - 1) / sourceRows);
        for (int row = first; row < std::min(end, blockRows); ++row) {
          changed[static_cast<std::size_t>(row)] = true;
        }
      }
      // Damage on nothing the frame shows sends no frame.
      if (std::none_of(changed.begin(), changed.end(), [](bool row) { return row; })) return;
    }
    const std::uint64_t number = ++frameNumber;
    for (int row = 0; row < blockRows;) {
      if (!changed[static_cast<std::size_t>(row)]) {
        // Rows this frame last had before others changed them are brought up from the newest
        // frame, which is whole.
        if (frame != latest && rowChangedAt[static_cast<std::size_t>(row)] > frame->version) {
          copyBlockRow(*latest, *frame, row);
        }
        ++row;
        continue;
      }
      int end = row + 1;
      while (end < blockRows && changed[static_cast<std::size_t>(end)]) ++end;
      const int first = row * YUV420Image::blockRowHeight;
      const int last = std::min(height, end * YUV420Image::blockRowHeight);
      bool scaled = false;
      if (partial) {
        // Outside the changed columns these rows are the newest frame's.
        if (frame != latest &&
            (firstColumn > 0 || endColumn < static_cast<int>(frame->image.lumaStride))) {
          for (int copied = row; copied < end; ++copied) copyBlockRow(*latest, *frame, copied);
        }
        scaled = areas.scaleToPlanes(pixels, frame->image, first, last, firstColumn, endColumn);
      } else {
        scaled = scaler->scaleToPlanes(pixels, frame->image, first, last);
      }
      // A frame that cannot be scaled is skipped; the next one is made whole.
      if (!scaled) {
        latest.reset();
        rowChangedAt.clear();
        frame->version = 0;
        return;
      }
      row = end;
    }
    if (rowChangedAt.size() != static_cast<std::size_t>(blockRows)) {
      rowChangedAt.assign(static_cast<std::size_t>(blockRows), 0);
    }
    for (int row = 0; row < blockRows; ++row) {
      if (changed[static_cast<std::size_t>(row)]) {
        rowChangedAt[static_cast<std::size_t>(row)] = number;
      }
    }
    frame->version = number;
    latest = frame;
    if (auto receiver = output.lock()) {
      // A whole frame says every block may have changed; otherwise the changed rows' blocks in
      // the changed columns did.
      std::vector<bool> blocks;
      if (partial) {
        const int columns = frame->image.blockColumns();
        const int endBlock = std::min(
            columns, (endColumn + YUV420Image::blockRowHeight - 1) / YUV420Image::blockRowHeight);
        const int firstBlock = std::min(endBlock, firstColumn / YUV420Image::blockRowHeight);
        blocks.assign(static_cast<std::size_t>(blockRows) * static_cast<std::size_t>(columns),
                      false);
        for (int row = 0; row < blockRows; ++row) {
          if (!changed[static_cast<std::size_t>(row)]) continue;
          const auto rowStart = blocks.begin() + static_cast<std::ptrdiff_t>(row) * columns;
          std::fill(rowStart + firstBlock, rowStart + endBlock, true);
        }
      }
      receiver->streamDidOutput({CaptureFrameStatus::complete,
                                 std::shared_ptr<const YUV420Image>(frame, &frame->image),
                                 std::move(blocks)});
    }
  }

  static void copyBlockRow(const KeptFrame& from, KeptFrame& to, int row) {
    const YUV420Image& source = from.image;
    YUV420Image& target = to.image;
    const std::size_t lumaBytes = source.lumaStride * YUV420Image::blockRowHeight;
    const std::size_t chromaBytes = source.chromaStride * YUV420Image::blockRowHeight / 2;
    const auto at = static_cast<std::size_t>(row);
    std::memcpy(target.luma.data() + at * lumaBytes, source.luma.data() + at * lumaBytes,
                lumaBytes);
    std::memcpy(target.blueDifference.data() + at * chromaBytes,
                source.blueDifference.data() + at * chromaBytes, chromaBytes);
    std::memcpy(target.redDifference.data() + at * chromaBytes,
                source.redDifference.data() + at * chromaBytes, chromaBytes);
  }

  // A frame to scale into: one of ours that nobody holds any more (the encoder and the delivery
  // let go of frames in turn), or a new one. Reuse spares clearing and faulting in megabytes per
  // frame, and the newest frame, when free, needs only the changed rows written.
  std::shared_ptr<KeptFrame> freeFrame() {
    // Held by `latest` (and the list, if it is kept there) alone.
    const bool listed =
        std::find(recycledFrames.begin(), recycledFrames.end(), latest) != recycledFrames.end();
    if (latest && latest.use_count() == (listed ? 2 : 1)) {
      std::atomic_thread_fence(std::memory_order_acquire);
      return latest;
    }
    for (auto& frame : recycledFrames) {
      if (frame.use_count() == 1) {
        // The last other holder's release happened before this: its reads are over.
        std::atomic_thread_fence(std::memory_order_acquire);
        return frame;
      }
    }
    auto fresh = std::make_shared<KeptFrame>(
        KeptFrame{YUV420Image::blank(configuration.width, configuration.height), 0});
    if (recycledFrames.size() < recycledFrameLimit) recycledFrames.push_back(fresh);
    return fresh;
  }

  // Until the next frame is due nothing can be sent, so the stream sleeps until then and looks at
  // everything the server reported in one go: a screen that keeps changing costs one wake-up a
  // frame, not one per report. Once a due look finds nothing, the stream listens to the server,
  // so the first change after a quiet spell is taken the moment it is reported; the pointer,
  // which moves without telling, is looked at again every interval.
  void schedule(bool quiet) {
    SteadyClock::time_point wake;
    if (quiet) {
      listen();
      // Replies may have brought reports along, which the descriptor no longer shows.
      if (grabber->hasQueuedEvents()) {
        asio::post(context, [self = shared_from_this()] { self->step(); });
        return;
      }
      // Without the pointer in the picture only a report can bring news.
      if (!configuration.showsCursor) {
        if (timerArmed) timer.cancel();
        timerArmed = false;
        return;
      }
      wake = *lastLookAt + interval;
    } else {
      stopListening();
      wake = lastFrameAt ? *lastFrameAt + interval : SteadyClock::now();
    }
    if (timerArmed && timer.expiry() == wake) return;
    timerArmed = true;
    timer.expires_at(wake);
    timer.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (error == asio::error::operation_aborted) return;
      self->timerArmed = false;
      self->step();
    });
  }

  void listen() {
    if (!connection) connection.emplace(context, grabber->fileDescriptor());
    if (readPending) return;
    readPending = true;
    connection->async_wait(
        asio::posix::stream_descriptor::wait_read,
        [self = shared_from_this(), generation = listenGeneration](const std::error_code& error) {
          if (generation != self->listenGeneration) return;
          self->readPending = false;
          if (!error) self->step();
        });
  }

  // Takes the descriptor out of the queue's watch: data arriving then wakes nobody.
  void stopListening() {
    if (!connection) return;
    ++listenGeneration;
    readPending = false;
    connection->cancel();
    connection->release();  // the descriptor belongs to the X connection
    connection.reset();
  }

  void fail(const std::string& description) {
    tearDown();
    if (auto receiver = output.lock()) receiver->streamDidStop(description);
  }

  void tearDown() {
    running = false;
    timer.cancel();
    timerArmed = false;
    stopListening();
    scaler.reset();
    grabber.reset();
    latest.reset();
    rowChangedAt.clear();
    recycledFrames.clear();
  }

  const std::string displayName;
  const DisplayStreamConfiguration configuration;
  const std::weak_ptr<DisplayStreamOutput> output;
  asio::io_context& context;
  asio::steady_timer timer;
  const SteadyClock::duration interval;
  std::unique_ptr<X11FrameGrabber> grabber;
  std::unique_ptr<ImageScaler> scaler;
  AreaScaler areas;  // for changes of part of the frame
  // Frames in flight at once: one waiting for the encoder, one being encoded, one waiting to be
  // delivered, one being written.
  static constexpr std::size_t recycledFrameLimit = 4;
  std::vector<std::shared_ptr<KeptFrame>> recycledFrames;
  // The newest frame delivered, whole; the frame number each row of blocks last changed at.
  std::shared_ptr<KeptFrame> latest;
  std::vector<std::uint64_t> rowChangedAt;
  std::uint64_t frameNumber = 0;
  std::optional<asio::posix::stream_descriptor> connection;
  bool running = false;
  bool dirty = false;
  bool readPending = false;
  std::uint64_t listenGeneration = 0;  // waits of an earlier listening spell do nothing
  bool timerArmed = false;
  std::optional<SteadyClock::time_point> lastFrameAt;
  std::optional<SteadyClock::time_point> lastLookAt;  // the last look at the pointer
};

class X11DisplayStream final : public DisplayStream {
 public:
  explicit X11DisplayStream(std::shared_ptr<X11StreamState> state) : state(std::move(state)) {}
  ~X11DisplayStream() override { state->cancelled = true; }

  void startCapture(CaptureCompletion done) override {
    asio::post(state->queue(), [state = state, done = std::move(done)] { state->start(done); });
  }

  void stopCapture(CaptureCompletion done) override {
    asio::post(state->queue(), [state = state, done = std::move(done)] { state->stop(done); });
  }

 private:
  std::shared_ptr<X11StreamState> state;
};

class X11DisplayCapturer final : public DisplayCapturer {
 public:
  explicit X11DisplayCapturer(std::string displayName)
      : displayName(std::move(displayName)), queue("app.tessavue.capture") {}

  bool hasPermission() override {
    std::lock_guard guard(permissionLock);
    if (!permission) permission = canReadDisplay();
    return *permission;
  }

  bool requestPermission() override {
    const bool answer = canReadDisplay();
    std::lock_guard guard(permissionLock);
    permission = answer;
    return answer;
  }

  void findMainDisplay(std::function<void(MainDisplayResult)> done) override {
    queue.post([name = displayName, done = std::move(done)] {
      MainDisplayResult result;
      if (auto connection = X11Connection::open(name)) {
        const DisplayRect rect = connection->mainDisplayRect();
        if (rect.width > 0 && rect.height > 0) {
          result.display = CaptureDisplay{rect.x, rect.y, rect.width, rect.height};
        }
      }
      done(result);
    });
  }

  std::unique_ptr<DisplayStream> makeStream(const CaptureDisplay&,
                                            const DisplayStreamConfiguration& configuration,
                                            std::weak_ptr<DisplayStreamOutput> output) override {
    if (configuration.width < 1 || configuration.height < 1 ||
        configuration.width > BGRAImage::maximumSide ||
        configuration.height > BGRAImage::maximumSide ||
        !(configuration.minimumFrameInterval >= 0 && configuration.minimumFrameInterval <= 60)) {
      throw DisplayCaptureError("The capture settings are not supported.");
    }
    // The stream follows the main display itself on its own connection.
    return std::make_unique<X11DisplayStream>(std::make_shared<X11StreamState>(
        queue.context(), displayName, configuration, std::move(output)));
  }

 private:
  // "Screen Recording" here: the display can be opened and one pixel of it read.
  bool canReadDisplay() const {
    auto connection = X11Connection::open(displayName);
    if (!connection) return false;
    Display* display = connection->get();
    XErrorTrap::watch(display);
    XImage* pixel = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap);
    const bool readable = XErrorTrap::take(display) == Success && pixel;
    if (pixel) XDestroyImage(pixel);
    XErrorTrap::unwatch(display);
    return readable;
  }

  const std::string displayName;
  std::mutex permissionLock;
  std::optional<bool> permission;
  SerialQueue queue;  // declared last, so its thread is stopped before the rest goes
};

}  // namespace

std::unique_ptr<DisplayCapturer> makeDisplayCapturer(const std::string& displayName) {
  return std::make_unique<X11DisplayCapturer>(displayName);
}

}  // namespace tessavue
