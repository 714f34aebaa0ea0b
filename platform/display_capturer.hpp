#pragma once

// Capture of the main display as a stream of frames. The pipeline asks for the main display,
// builds a stream for it at the size the phone is sent, and receives each new frame on the
// capturer's own queue. The Linux backend grabs the X display through shared memory.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <vector>

#include "platform/yuv_image.hpp"

namespace tessavue {

// The capturer's failures; the text is a sentence the user may see.
class DisplayCaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The main display as the capturer found it.
struct CaptureDisplay {
  int x = 0;  // position among the capturer's displays
  int y = 0;
  int pixelsWide = 0;
  int pixelsHigh = 0;
};

struct DisplayStreamConfiguration {
  int width = 1;  // frames are delivered at this size
  int height = 1;
  double minimumFrameInterval = 1.0 / 30.0;  // seconds
  bool showsCursor = true;
};

// The state a delivered frame reports. Only complete frames carry new pixels worth encoding.
enum class CaptureFrameStatus { complete, idle, blank, suspended, started, stopped };

struct CaptureSample {
  std::optional<CaptureFrameStatus> status;  // nothing when the frame says nothing about itself
  std::shared_ptr<const YUV420Image> image;  // nothing for frames without pixels
  // Per 16-pixel JPEG block, row by row (`image->blockColumns()` flags a row), whether it differs
  // from the stream's sample before; empty when every block may (the first frame of a stream, a
  // new size).
  std::vector<bool> changedBlocks;
};

// Where a stream delivers. Held weakly by the stream.
class DisplayStreamOutput {
 public:
  virtual ~DisplayStreamOutput() = default;
  // On the capturer's queue, one sample at a time.
  virtual void streamDidOutput(const CaptureSample& sample) = 0;
  // At most once, from any thread, when the stream stops by itself.
  virtual void streamDidStop(const std::string& errorDescription) = 0;
};

// Called with nothing on success or with the failure's sentence; from any thread.
using CaptureCompletion = std::function<void(const std::optional<std::string>& error)>;

class DisplayStream {
 public:
  // Dropping a stream stops it without waiting.
  virtual ~DisplayStream() = default;
  virtual void startCapture(CaptureCompletion done) = 0;
  virtual void stopCapture(CaptureCompletion done) = 0;
};

struct MainDisplayResult {
  std::optional<CaptureDisplay> display;  // nothing when there is no main display to capture
  std::optional<std::string> error;       // the query itself failed
};

class DisplayCapturer {
 public:
  virtual ~DisplayCapturer() = default;
  // Whether the display can be read at all; never asks the user. Cheap: the answer is kept.
  virtual bool hasPermission() = 0;
  // Asks again (there is nobody to prompt) and keeps the new answer.
  virtual bool requestPermission() = 0;
  // Finds the main display; `done` may come on any thread.
  virtual void findMainDisplay(std::function<void(MainDisplayResult)> done) = 0;
  // A stream of `display` delivering to `output`; throws DisplayCaptureError. Streams must be
  // dropped before their capturer.
  virtual std::unique_ptr<DisplayStream> makeStream(const CaptureDisplay& display,
                                                    const DisplayStreamConfiguration& configuration,
                                                    std::weak_ptr<DisplayStreamOutput> output) = 0;
};

// The system's capturer of the X display `displayName` ($DISPLAY when empty). Its streams deliver
// on its serial queue "app.tessavue.capture".
std::unique_ptr<DisplayCapturer> makeDisplayCapturer(const std::string& displayName = {});

}  // namespace tessavue
