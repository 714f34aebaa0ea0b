#include "app/host/capture_output.hpp"

#include <algorithm>
#include <utility>

namespace tessavue {

std::shared_ptr<CaptureOutput> CaptureOutput::create(TaskQueue& encodingQueue, TaskQueue& mainQueue,
                                                     std::shared_ptr<JpegEncoder> encoder,
                                                     const Clock& clock, FrameHandler onFrame,
                                                     FailureHandler onFailure) {
  // The private constructor is out of reach of std::make_shared. The object must be owned by a
  // shared_ptr, or weak_from_this would give queued tasks an empty pointer.
  return std::shared_ptr<CaptureOutput>(
      new CaptureOutput(encodingQueue, mainQueue, std::move(encoder), clock, std::move(onFrame),
                        std::move(onFailure)));
}

CaptureOutput::CaptureOutput(TaskQueue& encodingQueue, TaskQueue& mainQueue,
                             std::shared_ptr<JpegEncoder> encoder, const Clock& clock,
                             FrameHandler onFrame, FailureHandler onFailure)
    : encodingQueue(encodingQueue),
      mainQueue(mainQueue),
      encoder(std::move(encoder)),
      clock(clock),
      onFrame(std::move(onFrame)),
      onFailure(std::move(onFailure)) {}

void CaptureOutput::streamDidOutput(const CaptureSample& sample) {
  // Idle, blank and other non-complete frames, and frames that say nothing, carry nothing new.
  if (sample.status != CaptureFrameStatus::complete || !sample.image) return;
  bool wasScheduled = false;
  {
    std::lock_guard guard(lock);
    if (!acceptingFrames) return;
    ++statistics.receivedFrames;
    if (pendingPixelBuffer) {
      // The replaced frame's changes still count: the encoder has not seen them.
      ++statistics.supersededRawFrames;
    } else {
      pendingChangedBlocks.reset();
    }
    gatherChangedBlocks(pendingChangedBlocks, sample.changedBlocks);
    pendingPixelBuffer = sample.image;
    wasScheduled = std::exchange(encodingScheduled, true);
  }
  if (!wasScheduled) {
    encodingQueue.post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->drainEncoding();
    });
  }
}

void CaptureOutput::drainEncoding() {
  std::unique_lock guard(lock);
  while (acceptingFrames && pendingPixelBuffer) {
    auto image = std::move(pendingPixelBuffer);
    pendingPixelBuffer.reset();
    std::vector<bool> changedBlocks = std::move(pendingChangedBlocks).value_or(std::vector<bool>{});
    pendingChangedBlocks.reset();
    guard.unlock();
    encode(image, changedBlocks);
    guard.lock();
  }
  // The last look and the reset happen under one hold of the lock, so a frame admitted meanwhile
  // either was seen by the loop or schedules a drain of its own.
  encodingScheduled = false;
}

void CaptureOutput::encode(const std::shared_ptr<const YUV420Image>& image,
                           const std::vector<bool>& changedBlocks) {
  const double startedAt = clock.uptime();
  // A frame that cannot be encoded is dropped without counting or reporting; the encoder then
  // codes the next one whole.
  std::optional<Bytes> jpeg = encoder->encodePlanes(*image, jpegQuality, changedBlocks);
  // The preview learns what changed since the frame it was shown before, whether or not the
  // frames between were encoded.
  gatherChangedBlocks(unencodedChanges, changedBlocks);
  if (!jpeg) return;
  std::optional<std::vector<bool>> changes = std::move(unencodedChanges);
  unencodedChanges.reset();
  bool wasScheduled = false;
  {
    std::lock_guard guard(lock);
    if (!acceptingFrames) return;
    ++statistics.encodedFrames;
    statistics.jpegBytes += jpeg->size();
    const double elapsed = clock.uptime() - startedAt;
    statistics.totalEncodingSeconds += elapsed;
    statistics.maximumEncodingSeconds = std::max(statistics.maximumEncodingSeconds, elapsed);
    if (pendingFrame) {
      // The main queue has not seen the replaced frame's changes either.
      ++statistics.supersededEncodedFrames;
      std::optional<std::vector<bool>> total = std::move(pendingFrame->changedBlocks);
      gatherChangedBlocks(total, *changes);
      changes = std::move(total);
    }
    pendingFrame = CapturedFrame{std::move(*jpeg), image, statistics, std::move(*changes)};
    wasScheduled = std::exchange(deliveryScheduled, true);
  }
  if (!wasScheduled) {
    mainQueue.post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->deliverPending();
    });
  }
}

void CaptureOutput::deliverPending() {
  std::optional<CapturedFrame> frame;
  {
    std::lock_guard guard(lock);
    if (acceptingFrames) frame = std::move(pendingFrame);
    // Moving from an optional leaves it engaged; without the reset the next encode would count a
    // superseded frame.
    pendingFrame.reset();
    deliveryScheduled = false;
  }
  // Called without the lock, so the handler may itself call stop or currentStatistics.
  if (frame && onFrame) onFrame(std::move(*frame));
}

void CaptureOutput::streamDidStop(const std::string& errorDescription) {
  stop();
  mainQueue.post([weak = weak_from_this(), errorDescription] {
    auto self = weak.lock();
    if (self && self->onFailure) self->onFailure(errorDescription);
  });
}

void CaptureOutput::stop() {
  std::lock_guard guard(lock);
  acceptingFrames = false;
  pendingPixelBuffer.reset();
  pendingChangedBlocks.reset();
  pendingFrame.reset();
}

CaptureStatistics CaptureOutput::currentStatistics() const {
  std::lock_guard guard(lock);
  return statistics;
}

}  // namespace tessavue
