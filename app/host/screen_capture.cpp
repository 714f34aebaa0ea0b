/*
 * Captures the main display as JPEG frames for a listener and keeps a slower preview image with
 * the blocks that changed. A start runs in steps: look up the display, build an output and stream,
 * wait for the stream to begin; the answers are posted back to the main queue. Each start takes a
 * new generation, and each later step, frame or failure carries it, so work from an ended start is
 * recognised and leaves the current state alone. The callbacks hold weak pointers, so they do not
 * keep the object alive.
 */
#include "app/host/screen_capture.hpp"

#include <algorithm>
#include <cmath>

#include "common/log.hpp"

namespace tessavue {

// Scales to the width limit and keeps the aspect ratio; a display within the limit keeps its own
// size. Neither side is ever below 1: a reported 0 by 0 becomes 1 by 1.
CaptureSize captureSize(int pixelsWide, int pixelsHigh) {
  const int sourceWidth = std::max(pixelsWide, 1);
  const int sourceHeight = std::max(pixelsHigh, 1);
  const int width = std::min(sourceWidth, maximumCaptureWidth);
  // Multiply first, then divide, in double precision; std::round takes halves away from zero.
  const double height = std::round(static_cast<double>(sourceHeight) * static_cast<double>(width) /
                                   static_cast<double>(sourceWidth));
  // A very wide, low display can round to a height of 0, which is raised to 1 here.
  return {width, std::max(static_cast<int>(height), 1)};
}

// The object must be owned by a shared_ptr: the asynchronous steps take weak_from_this(), which
// would be empty otherwise, and their results would be treated as arriving after its end.
std::shared_ptr<ScreenCapture> ScreenCapture::create(MainQueue& mainQueue,
                                                     std::unique_ptr<DisplayCapturer> capturer,
                                                     std::shared_ptr<JpegEncoder> encoder,
                                                     std::shared_ptr<TaskQueue> encodingQueue,
                                                     const Clock& clock) {
  return std::shared_ptr<ScreenCapture>(new ScreenCapture(
      mainQueue, std::move(capturer), std::move(encoder), std::move(encodingQueue), clock));
}

std::shared_ptr<ScreenCapture> ScreenCapture::create(MainQueue& mainQueue) {
  return create(mainQueue, makeDisplayCapturer(), makeJpegEncoder(),
                std::make_shared<SerialQueue>("app.tessavue.jpeg"));
}

ScreenCapture::ScreenCapture(MainQueue& mainQueue, std::unique_ptr<DisplayCapturer> capturer,
                             std::shared_ptr<JpegEncoder> encoder,
                             std::shared_ptr<TaskQueue> encodingQueue, const Clock& clock)
    : mainQueue(mainQueue),
      clock(clock),
      encoder(std::move(encoder)),
      encodingQueue(std::move(encodingQueue)),
      capturer(std::move(capturer)) {}

ScreenCapture::~ScreenCapture() {
  // Stop without waiting for the stream's answer.
  if (output) output->stop();
  // The empty callback captures nothing of this object, which is gone by the time the stream
  // answers.
  if (stream) stream->stopCapture({});
  output.reset();
  stream.reset();
}

bool ScreenCapture::hasPermission() const { return capturer->hasPermission(); }

bool ScreenCapture::requestPermission() { return capturer->requestPermission(); }

// The listener runs inside this call, so callers first set the fields it may read.
void ScreenCapture::changed() {
  if (onStateChanged) onStateChanged();
}

// Drops the stream without asking it to stop; a caller that wants it stopped moves it out first.
// The error, the generation and the starting flag are left to the caller.
void ScreenCapture::tearDown() {
  if (output) output->stop();
  stream.reset();
  output.reset();
  running = false;
  preview.reset();
  // Counts clearing as well as publishing, so a change in the number also tells that the preview
  // went away.
  ++previewPublications;
  previewChanges.clear();
  changesSincePreview.reset();
  waitingPreview.reset();
  previewTimer.reset();
}

void ScreenCapture::start(StartCompletion done) {
  // Early answers are posted, so done does not run before start() has returned.
  auto complete = [this, done](std::optional<CaptureError> failure) {
    if (done) mainQueue.post([done, failure] { done(failure); });
  };
  // A repeated call opens no second stream and leaves the present generation valid.
  if (running || starting) {
    complete(std::nullopt);
    return;
  }
  if (!capturer->hasPermission()) {
    const auto failure = CaptureError::permissionRequired();
    error = failure.localizedDescription();
    changed();
    complete(failure);
    return;
  }

  // From here on, results that carry an earlier generation no longer match.
  generation = Uuid::random();
  const Uuid attempt = generation;
  starting = true;
  error.reset();
  snapshot = {};
  lastPreviewPublishedAt = 0;
  // The first statistics line comes with the first frame at least one interval after the start.
  lastStatisticsLoggedAt = clock.uptime();
  changed();

  // The queue is captured by itself because the object may be gone when the answer comes; the
  // queue must outlive that answer.
  capturer->findMainDisplay(
      [weak = weak_from_this(), queue = &mainQueue, attempt, done](MainDisplayResult result) {
        queue->post([weak, attempt, done, result = std::move(result)] {
          if (auto self = weak.lock()) {
            self->continueStart(attempt, done, result);
          } else if (done) {
            done(CaptureError::cancelled());
          }
        });
      });
}

void ScreenCapture::continueStart(const Uuid& attempt, const StartCompletion& done,
                                  const MainDisplayResult& result) {
  // Checked before the result, so an overtaken start reports cancellation even if the display
  // lookup failed too.
  if (generation != attempt) return failStart(attempt, done, CaptureError::cancelled());
  if (result.error) return failStart(attempt, done, CaptureError::system(*result.error));
  if (!result.display) return failStart(attempt, done, CaptureError::displayUnavailable());

  const CaptureSize size = captureSize(result.display->pixelsWide, result.display->pixelsHigh);
  DisplayStreamConfiguration configuration;
  configuration.width = size.width;
  configuration.height = size.height;
  configuration.minimumFrameInterval = minimumCaptureFrameInterval;
  configuration.showsCursor = true;

  std::weak_ptr<ScreenCapture> weak = weak_from_this();
  // Both handlers are tied to this attempt, so what an old output still delivers after a restart
  // is ignored.
  auto newOutput = CaptureOutput::create(
      *encodingQueue, mainQueue, encoder, clock,
      [weak, attempt](CapturedFrame frame) {
        if (auto self = weak.lock()) self->handleFrame(attempt, std::move(frame));
      },
      [weak, attempt](const std::string& description) {
        if (auto self = weak.lock()) self->handleFailure(attempt, description);
      });
  std::shared_ptr<DisplayStream> newStream;
  try {
    newStream = capturer->makeStream(*result.display, configuration, newOutput);
  } catch (const DisplayCaptureError& failure) {
    // The stream member is not set yet, so failStart has nothing to stop and answers at once.
    return failStart(attempt, done, CaptureError::system(failure.what()));
  }
  // Stored before the stream has begun, so that stop() can reach it during the wait. The callback
  // below holds its own references, which keep both objects alive until finishStart has run.
  stream = newStream;
  output = newOutput;
  newStream->startCapture([weak, queue = &mainQueue, attempt, done, newStream,
                           newOutput](const std::optional<std::string>& streamError) {
    queue->post([weak, attempt, done, newStream, newOutput, streamError] {
      if (auto self = weak.lock()) {
        self->finishStart(attempt, done, newStream, newOutput, streamError);
      } else if (done) {
        done(CaptureError::cancelled());
      }
    });
  });
}

void ScreenCapture::finishStart(const Uuid& attempt, const StartCompletion& done,
                                const std::shared_ptr<DisplayStream>& newStream,
                                const std::shared_ptr<CaptureOutput>& newOutput,
                                const std::optional<std::string>& streamError) {
  if (streamError) return failStart(attempt, done, CaptureError::system(*streamError));
  if (generation != attempt) {
    // Stopped or overtaken while the stream started: stop what this start made.
    newOutput->stop();
    // The stream is kept until it has stopped.
    newStream->stopCapture([weak = weak_from_this(), queue = &mainQueue, attempt, done,
                            keep = newStream](const std::optional<std::string>&) {
      queue->post([weak, attempt, done] {
        if (auto self = weak.lock()) {
          self->failStart(attempt, done, CaptureError::cancelled());
        } else if (done) {
          done(CaptureError::cancelled());
        }
      });
    });
    return;
  }
  // Frames are accepted only from here on; the state listener hears of it before done is called.
  running = true;
  changed();
  endStart(attempt, done, std::nullopt);
}

// Only the current attempt may tear down state and record an error; an overtaken one just reports
// to its own caller.
void ScreenCapture::failStart(const Uuid& attempt, const StartCompletion& done,
                              const CaptureError& failure) {
  if (generation == attempt) {
    // Taken out before tearDown, which would drop it. The starting flag stays set until the stream
    // has answered, so a start() in between does not open a second one.
    auto remembered = std::move(stream);
    tearDown();
    if (!failure.isCancellation()) error = failure.localizedDescription();
    changed();
    if (remembered) {
      // Its own failure to stop changes nothing.
      remembered->stopCapture([weak = weak_from_this(), queue = &mainQueue, attempt, done, failure,
                               keep = remembered](const std::optional<std::string>&) {
        queue->post([weak, attempt, done, failure] {
          if (auto self = weak.lock()) {
            self->endStart(attempt, done, failure);
          } else if (done) {
            done(failure);
          }
        });
      });
      return;
    }
  }
  endStart(attempt, done, failure);
}

void ScreenCapture::endStart(const Uuid& attempt, const StartCompletion& done,
                             const std::optional<CaptureError>& failure) {
  // An overtaken start must not clear the flag of the newer one, but its caller still gets an
  // answer.
  if (generation == attempt) starting = false;
  if (done) done(failure);
}

// The new generation belongs to no start, so a start in progress ends as overtaken and late frames
// are dropped. The last error text stays until the next start clears it.
void ScreenCapture::stop(std::function<void()> done) {
  generation = Uuid::random();
  auto remembered = std::move(stream);
  tearDown();
  starting = false;
  changed();
  if (!remembered) {
    if (done) mainQueue.post(std::move(done));
    return;
  }
  // The callback keeps the stream alive until it has stopped and does not refer to this object, so
  // done is posted even if the object is destroyed meanwhile.
  remembered->stopCapture([queue = &mainQueue, done = std::move(done),
                           keep = remembered](const std::optional<std::string>&) {
    if (done) queue->post(done);
  });
}

void ScreenCapture::handleFrame(const Uuid& attempt, CapturedFrame frame) {
  // Frames of an older start, and frames that arrive before the stream has started, are dropped.
  if (generation != attempt || !running) return;
  if (onJPEG) onJPEG(std::move(frame.jpeg));
  snapshot = frame.statistics;
  // Gathered for each accepted frame, including those whose image is never shown, so the next
  // preview's changes cover the frames skipped between.
  gatherChangedBlocks(changesSincePreview, frame.changedBlocks);

  const double now = clock.uptime();
  if (!preview || now - lastPreviewPublishedAt >= previewIntervalSeconds) {
    publishPreview(std::move(frame.image), now);
  } else {
    // A newer image replaces the waiting one while the timer keeps its deadline, so steady frames
    // cannot put the preview off. A frame that comes a quarter of the interval after the last
    // preview waits the other three quarters.
    waitingPreview = std::move(frame.image);
    if (!previewTimer) {
      const double wait = lastPreviewPublishedAt + previewIntervalSeconds - now;
      previewTimer = mainQueue.after(wait, [weak = weak_from_this(), attempt] {
        auto self = weak.lock();
        if (!self || self->generation != attempt || !self->running || !self->waitingPreview) {
          return;
        }
        self->publishPreview(std::move(self->waitingPreview), self->clock.uptime());
      });
    }
  }
  // Checked only when a frame arrives, so nothing is logged while none come. Seconds are printed
  // as milliseconds: 0.012 becomes 12.0.
  if (now - lastStatisticsLoggedAt >= captureStatisticsIntervalSeconds) {
    lastStatisticsLoggedAt = now;
    logInfo(formatLine(
        "TessavueCapture encoded=%llu meanEncodeMs=%.1f maxEncodeMs=%.1f rawDropped=%llu "
        "encodedDropped=%llu",
        static_cast<unsigned long long>(snapshot.encodedFrames), snapshot.meanEncodeMs(),
        snapshot.maximumEncodingSeconds * 1000.0,
        static_cast<unsigned long long>(snapshot.supersededRawFrames),
        static_cast<unsigned long long>(snapshot.supersededEncodedFrames)));
  }
}

// The comparison needs the old preview, so it comes before the replacement. A grid of 3 rows and 4
// columns needs exactly 12 flags.
void ScreenCapture::publishPreview(std::shared_ptr<const YUV420Image> image, double now) {
  lastPreviewPublishedAt = now;
  // Changes count only between two previews of one size, and only when every delivered frame's
  // were known.
  const bool comparable =
      preview && image && preview->width == image->width && preview->height == image->height &&
      changesSincePreview &&
      changesSincePreview->size() == static_cast<std::size_t>(image->blockRows()) *
                                         static_cast<std::size_t>(image->blockColumns());
  // An empty list means the changes are unknown, not that nothing changed.
  previewChanges = comparable ? std::move(*changesSincePreview) : std::vector<bool>{};
  changesSincePreview.reset();
  ++previewPublications;
  preview = std::move(image);
  waitingPreview.reset();
  previewTimer.reset();
  changed();
}

void ScreenCapture::handleFailure(const Uuid& attempt, const std::string& errorDescription) {
  if (generation != attempt) return;
  // Makes whatever is still under way for this attempt stale, including a start that waits for its
  // answer.
  generation = Uuid::random();
  // The stream has stopped by itself; it is not asked again.
  tearDown();
  starting = false;
  // Set last among the fields so that the listener finds the reason together with the stopped
  // state.
  error = errorDescription;
  changed();
}

}  // namespace tessavue
