#include "camera-extension/camera_device.hpp"

#include <time.h>

namespace tessavue::camera {

std::uint64_t MonotonicUptimeClock::nanoseconds() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
         static_cast<std::uint64_t>(now.tv_nsec);
}

OwnedCameraImage::OwnedCameraImage(int width, int height, std::uint32_t pixelFormat,
                                   std::uint8_t fill)
    : storage(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, fill) {
  this->width = width;
  this->height = height;
  this->pixelFormat = pixelFormat;
  bytesPerRow = static_cast<std::size_t>(width) * 4;
  // This points into `storage`, so resizing the vector handed out by bytes() would leave it
  // dangling.
  data = storage.data();
}

std::shared_ptr<TessavueCameraDevice> TessavueCameraDevice::create(Services services) {
  // The private constructor rules out make_shared, and weak_from_this needs the device to be owned
  // by a shared_ptr.
  return std::shared_ptr<TessavueCameraDevice>(new TessavueCameraDevice(services));
}

namespace {

// Opaque black: the format carries alpha, and a compositor that honours it would show an
// all-zero frame as transparent rather than black.
std::shared_ptr<const OwnedCameraImage> makeBlackBuffer() {
  auto image = std::make_shared<OwnedCameraImage>(frameWidth, frameHeight, pixelFormatBGRA, 0);
  auto& bytes = image->bytes();
  for (std::size_t alpha = 3; alpha < bytes.size(); alpha += 4) bytes[alpha] = 0xff;
  return image;
}

}  // namespace

TessavueCameraDevice::TessavueCameraDevice(Services services)
    : services(services),
      // Allocated once: every black tick sends this same buffer.
      black(makeBlackBuffer()) {}

void TessavueCameraDevice::startStreaming(bool isSink) {
  if (isSink) {
    sinkIsRunning = true;
    ++sinkGeneration;
    // A request outstanding from before this start completes with the old generation and is
    // ignored; were `consuming` left set, no request would ever be made again.
    consumeOutstanding = false;
  } else {
    ++sourceUserCount;
  }
  if (!timer) {
    // The device owns the timer, so a strong capture here would form a cycle and keep both alive.
    std::weak_ptr<TessavueCameraDevice> weak = weak_from_this();
    timer =
        services.timers.startRepeating(frameIntervalNanoseconds, timerLeewayNanoseconds, [weak] {
          if (auto device = weak.lock()) device->tick();
        });
  }
}

void TessavueCameraDevice::stopSink() {
  sinkIsRunning = false;
  ++sinkGeneration;
  consumeOutstanding = false;
  // With no owner, tick makes no requests, so a client must be set again before a restarted sink
  // is fed.
  owner.reset();
  latest.reset();
  latestAt = 0;
}

void TessavueCameraDevice::stopStreaming(bool isSink) {
  if (isSink) {
    stopSink();
  } else if (sourceUserCount > 0) {
    --sourceUserCount;
  }
  dropTimerIfIdle();
}

void TessavueCameraDevice::dropTimerIfIdle() {
  if (!sinkIsRunning && sourceUserCount == 0) {
    timer.reset();
    latest.reset();
  }
}

void TessavueCameraDevice::tick() {
  const auto now = services.clock.nanoseconds();
  if (sinkIsRunning && !consumeOutstanding && owner) {
    consumeOutstanding = true;
    const auto generation = sinkGeneration;
    std::weak_ptr<TessavueCameraDevice> weak = weak_from_this();
    // Captured by reference because the completion may run on another thread after the device is
    // gone; the queue must outlive outstanding requests.
    auto& queue = services.queue;
    services.sink.consume(
        owner->clientID, [weak, generation, &queue](std::optional<SinkSample> sample, int error) {
          queue.post([weak, generation, sample = std::move(sample), error]() mutable {
            receiveSinkBuffer(weak, generation, std::move(sample), error);
          });
        });
  }
  if (sourceUserCount < 1) return;
  const CameraImage* image = black.get();
  // A frame taken at 1,000,000,000 ns is still sent at 1,499,999,999 and gives way to black at
  // 1,500,000,000.
  if (sinkIsRunning && latest && latest->image && latestAt <= now &&
      now - latestAt <= freshnessLimitNanoseconds) {
    image = latest->image.get();
  }
  services.source.send(*image, now);
}

bool TessavueCameraDevice::acceptable(const std::optional<SinkSample>& sample) {
  if (!sample || !sample->image) return false;
  const auto& image = *sample->image;
  // Rows may be padded beyond 5,120 bytes but not shorter, since the source copies that much from
  // each row without checking.
  return image.data != nullptr && image.width == frameWidth && image.height == frameHeight &&
         image.pixelFormat == pixelFormatBGRA &&
         image.bytesPerRow >= static_cast<std::size_t>(frameWidth) * 4;
}

void TessavueCameraDevice::receiveSinkBuffer(const std::weak_ptr<TessavueCameraDevice>& weak,
                                             std::uint64_t generation,
                                             std::optional<SinkSample> sample, int error) {
  const auto device = weak.lock();
  // The first start makes the generation 2 and a stop makes it 3, so a late answer for 2 is
  // dropped before it can clear a newer request's flag.
  if (!device || generation != device->sinkGeneration) return;
  // Cleared before the checks so that a failed or rejected answer still lets the next tick ask
  // again.
  device->consumeOutstanding = false;
  if (!device->sinkIsRunning || error != 0 || !acceptable(sample)) return;
  const auto sequence = sample->sequenceNumber;
  device->latest = std::move(sample);
  device->latestAt = device->services.clock.nanoseconds();
  if (device->owner) {
    device->services.sink.scheduledOutputChanged(device->owner->clientID, sequence,
                                                 device->latestAt);
  }
}

void TessavueCameraDevice::clientDisconnected(std::uint64_t clientID) {
  // A disconnect from a client that no longer owns the sink must not stop its successor's stream.
  if (owner && owner->clientID == clientID) stopStreaming(true);
}

}  // namespace tessavue::camera
