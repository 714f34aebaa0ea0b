#pragma once

// The capture pipeline of one capture start: three stages that each keep only their newest item.
// The stream hands raw frames to the capture stage on the capturer's queue, the JPEG stage encodes
// on the encoding queue, and finished frames reach the main queue. A slow stage never builds a
// backlog: it skips to the newest input and counts what it skipped.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/host/capture_statistics.hpp"
#include "app/host/changed_blocks.hpp"
#include "common/bytes.hpp"
#include "common/clock.hpp"
#include "common/serial_queue.hpp"
#include "platform/bgra_image.hpp"
#include "platform/display_capturer.hpp"
#include "platform/jpeg_encoder.hpp"

namespace tessavue {

// A frame ready for the main queue: the JPEG, the pixels it was made from (for the preview), the
// pipeline's counters as they stood when it was encoded, and the blocks in which it differs from
// the frame the main queue took before it (as `CaptureSample::changedBlocks`; empty when any may).
struct CapturedFrame {
  Bytes jpeg;
  std::shared_ptr<const YUV420Image> image;
  CaptureStatistics statistics;
  std::vector<bool> changedBlocks;
};

class CaptureOutput final : public DisplayStreamOutput,
                            public std::enable_shared_from_this<CaptureOutput> {
 public:
  // Quality 65 of 100: text stays readable on the phone, and a frame stays small enough for a
  // local network at 30 frames per second.
  static constexpr int jpegQuality = 65;

  using FrameHandler = std::function<void(CapturedFrame)>;
  using FailureHandler = std::function<void(const std::string& errorDescription)>;

  // Both handlers are called on `mainQueue`. `encodingQueue` and `mainQueue` must outlive every
  // call into the output; the encoder is used on `encodingQueue` only.
  static std::shared_ptr<CaptureOutput> create(TaskQueue& encodingQueue, TaskQueue& mainQueue,
                                               std::shared_ptr<JpegEncoder> encoder,
                                               const Clock& clock, FrameHandler onFrame,
                                               FailureHandler onFailure);

  // Stage 1, on the capturer's queue: admits complete frames with pixels.
  void streamDidOutput(const CaptureSample& sample) override;
  // The stream stopped with an error: stop at once, report on the main queue.
  void streamDidStop(const std::string& errorDescription) override;

  // Stops accepting frames for good and drops both waiting items; from any thread.
  void stop();

  CaptureStatistics currentStatistics() const;

 private:
  CaptureOutput(TaskQueue& encodingQueue, TaskQueue& mainQueue,
                std::shared_ptr<JpegEncoder> encoder, const Clock& clock, FrameHandler onFrame,
                FailureHandler onFailure);

  void drainEncoding();  // stage 2, on the encoding queue
  // One frame of stage 2, with the blocks that changed since the frame encoded before.
  void encode(const std::shared_ptr<const YUV420Image>& image,
              const std::vector<bool>& changedBlocks);
  void deliverPending();  // stage 3, on the main queue

  TaskQueue& encodingQueue;
  TaskQueue& mainQueue;
  const std::shared_ptr<JpegEncoder> encoder;
  const Clock& clock;
  const FrameHandler onFrame;
  const FailureHandler onFailure;
  // On the encoding queue: the changes of frames that could not be encoded since the last frame
  // that was, which the next encoded frame carries on towards the main queue.
  std::optional<std::vector<bool>> unencodedChanges;

  // Guards everything below; never held while encoding, calling out or queueing work.
  mutable std::mutex lock;
  bool acceptingFrames = true;
  bool deliveryScheduled = false;
  bool encodingScheduled = false;
  std::shared_ptr<const YUV420Image> pendingPixelBuffer;
  // The blocks that changed between the frame last taken for encoding and the pending one: the
  // changes of every frame replaced while waiting add up here.
  std::optional<std::vector<bool>> pendingChangedBlocks;
  std::optional<CapturedFrame> pendingFrame;
  CaptureStatistics statistics;
};

}  // namespace tessavue
