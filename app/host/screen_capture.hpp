#pragma once

// Capture of the main display for the phone: starts and stops the display stream, turns its
// frames into JPEGs off the main queue, hands each newest JPEG to `onJPEG`, and publishes a
// preview image, a running flag and an error text for the window. All state lives on the main
// queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/host/capture_error.hpp"
#include "app/host/capture_output.hpp"
#include "app/host/capture_statistics.hpp"
#include "common/bytes.hpp"
#include "common/clock.hpp"
#include "common/main_queue.hpp"
#include "common/serial_queue.hpp"
#include "common/uuid.hpp"
#include "platform/display_capturer.hpp"
#include "platform/jpeg_encoder.hpp"
#include "platform/yuv_image.hpp"

namespace tessavue {

// Frames never wider than this: enough for a phone screen, and a fraction of the bytes of a
// full desktop.
inline constexpr int maximumCaptureWidth = 1280;
// The phone and the network gain nothing from more.
inline constexpr double minimumCaptureFrameInterval = 1.0 / 30.0;
// The window's preview is replaced at most this often; the phone still gets every frame. A frame
// that comes sooner is shown when its turn comes, unless a newer one has replaced it by then.
inline constexpr double previewIntervalSeconds = 0.2;
// Least time between two capture statistics lines.
inline constexpr double captureStatisticsIntervalSeconds = 5.0;

struct CaptureSize {
  int width = 1;
  int height = 1;
  friend bool operator==(const CaptureSize&, const CaptureSize&) = default;
};

// The size frames are captured at: at most 1280 wide, the display's aspect ratio kept (height
// rounded to the nearest pixel, halves away from zero), never below 1×1.
CaptureSize captureSize(int pixelsWide, int pixelsHigh);

class ScreenCapture final : public std::enable_shared_from_this<ScreenCapture> {
 public:
  // Called on the main queue with nothing on success or with why the start failed.
  using StartCompletion = std::function<void(const std::optional<CaptureError>& error)>;

  // `mainQueue` and `clock` must outlive the capture; `mainQueue` must take work from any thread.
  // Frames are encoded on `encodingQueue`.
  static std::shared_ptr<ScreenCapture> create(MainQueue& mainQueue,
                                               std::unique_ptr<DisplayCapturer> capturer,
                                               std::shared_ptr<JpegEncoder> encoder,
                                               std::shared_ptr<TaskQueue> encodingQueue,
                                               const Clock& clock = SystemClock::shared());
  // The system's display capturer and JPEG encoder, encoding on "app.tessavue.jpeg".
  static std::shared_ptr<ScreenCapture> create(MainQueue& mainQueue);

  ~ScreenCapture();
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  // "Screen Recording" on this desktop: whether the display can be read. Never prompts; cheap.
  bool hasPermission() const;
  // There is nobody to ask here: looks again and gives the same answer hasPermission then gives.
  bool requestPermission();

  // Starts capturing the main display. A start while starting or running completes at once.
  void start(StartCompletion done = {});
  // Stops capturing and makes everything in flight stale; `done` once the stream has stopped.
  void stop(std::function<void()> done = {});

  // Called on the main queue with every delivered JPEG while running; the JPEG is the handler's.
  std::function<void(Bytes jpeg)> onJPEG;
  // Called on the main queue after `latestImage`, `isRunning` or `errorMessage` changed.
  std::function<void()> onStateChanged;

  // The preview of the newest delivered frame, sized as the frame: its planes, which the window
  // turns into pixels at the size it shows them, and only while it shows them. Nothing while
  // stopped.
  const std::shared_ptr<const YUV420Image>& latestImage() const { return preview; }
  // Counts the replacements of `latestImage` (by a frame or by nothing), so that a viewer can tell
  // when it missed one.
  std::uint64_t previewNumber() const { return previewPublications; }
  // The blocks in which `latestImage` differs from the preview numbered one before it, as
  // `CaptureSample::changedBlocks` lists them; empty when any may differ (the first preview of a
  // start, a new size, changes the capture did not know).
  const std::vector<bool>& previewChangedBlocks() const { return previewChanges; }
  bool isRunning() const { return running; }
  bool isStarting() const { return starting; }
  const std::optional<std::string>& errorMessage() const { return error; }
  // The snapshot that came with the newest delivered frame.
  const CaptureStatistics& statistics() const { return snapshot; }

 private:
  ScreenCapture(MainQueue& mainQueue, std::unique_ptr<DisplayCapturer> capturer,
                std::shared_ptr<JpegEncoder> encoder, std::shared_ptr<TaskQueue> encodingQueue,
                const Clock& clock);

  void continueStart(const Uuid& attempt, const StartCompletion& done,
                     const MainDisplayResult& result);
  void finishStart(const Uuid& attempt, const StartCompletion& done,
                   const std::shared_ptr<DisplayStream>& newStream,
                   const std::shared_ptr<CaptureOutput>& newOutput,
                   const std::optional<std::string>& streamError);
  void failStart(const Uuid& attempt, const StartCompletion& done, const CaptureError& failure);
  void endStart(const Uuid& attempt, const StartCompletion& done,
                const std::optional<CaptureError>& failure);
  void handleFrame(const Uuid& attempt, CapturedFrame frame);
  void handleFailure(const Uuid& attempt, const std::string& errorDescription);
  void publishPreview(std::shared_ptr<const YUV420Image> image, double now);

  void changed();
  // Stops the output and lets go of it and of the stream (which the caller stops, if it must);
  // nothing is running or shown afterwards. The caller says what changed.
  void tearDown();

  MainQueue& mainQueue;
  const Clock& clock;
  const std::shared_ptr<JpegEncoder> encoder;
  // Outlives the capturer and the output, which post to it.
  const std::shared_ptr<TaskQueue> encodingQueue;
  const std::unique_ptr<DisplayCapturer> capturer;

  std::shared_ptr<const YUV420Image> preview;
  std::uint64_t previewPublications = 0;
  std::vector<bool> previewChanges;
  // What the frames delivered since `preview` was published changed, together.
  std::optional<std::vector<bool>> changesSincePreview;
  bool running = false;
  std::optional<std::string> error;
  CaptureStatistics snapshot;
  std::shared_ptr<DisplayStream> stream;
  std::shared_ptr<CaptureOutput> output;
  Uuid generation = Uuid::random();
  bool starting = false;
  double lastPreviewPublishedAt = 0;
  // The newest frame that came too soon for the preview, and the timer that shows it when its
  // turn comes: the display sends frames only when something changes, so once the screen is
  // still no later frame would bring the preview up to date.
  std::shared_ptr<const YUV420Image> waitingPreview;
  std::unique_ptr<TimerHandle> previewTimer;
  double lastStatisticsLoggedAt = 0;
};

}  // namespace tessavue
