#pragma once

// The virtual camera as the application sees it: a device published by the camera component,
// found by its unique identifier, with one sink stream that the application feeds with
// 1280 x 720 BGRA buffers taken from a small pool of shared-memory buffers. Calls that can fail
// return a status number: 0 for success, anything else names the failure (a negative errno where
// one applies). Main thread only, unless a comment says otherwise.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace tessavue::platform {

// 0 in either field means "not found".
struct VirtualCameraDevice {
  std::uint32_t device = 0;
  std::uint32_t sinkStream = 0;
  friend bool operator==(const VirtualCameraDevice&, const VirtualCameraDevice&) = default;
};

// One pool buffer: tightly packed BGRA rows the caller renders into before enqueueing it.
class CameraSinkBuffer {
 public:
  virtual ~CameraSinkBuffer() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual std::span<std::uint8_t> pixels() = 0;  // width * height * 4 bytes
};

class CameraBufferPool {
 public:
  virtual ~CameraBufferPool() = default;
  // A free buffer, or null when `allocationThreshold` buffers are already out (queued, held by
  // the component or by the caller) or on any error.
  virtual std::unique_ptr<CameraSinkBuffer> take(std::size_t allocationThreshold) = 0;
};

// The sink stream's buffer queue while this client holds it.
class CameraSinkQueue {
 public:
  virtual ~CameraSinkQueue() = default;
  // 0 once the start was asked for; a sink that answers later reports through streamStatus.
  virtual int startStream() = 0;
  // 0 while the started stream is (or may still become) the caller's, else why the start failed
  // (the component refused it, did not answer in time, or went away before answering).
  virtual int streamStatus() { return 0; }
  // Stops the stream, drops every buffer still waiting and gives the sink up for other clients.
  virtual void stopStream() = 0;
  // A pool of buffers of this size in BGRA, or a non-zero status.
  virtual int createPool(int width, int height, std::unique_ptr<CameraBufferPool>& pool) = 0;
  virtual std::size_t capacity() const = 0;
  virtual std::size_t count() const = 0;  // buffers enqueued and not yet taken by the component
  // Hands one filled buffer over with its presentation time (nanoseconds of the monotonic
  // clock) and duration (durationValue / durationTimescale seconds); false when refused.
  virtual bool enqueue(std::unique_ptr<CameraSinkBuffer> buffer, std::uint64_t presentationTimeNs,
                       std::int64_t durationValue, std::int32_t durationTimescale) = 0;
};

class VirtualCameraSystem {
 public:
  virtual ~VirtualCameraSystem() = default;
  // Called on any thread when `find` may now give another answer (a component answered or fell
  // silent); set before the first `find`.
  std::function<void()> onDevicesChanged;
  // The device whose unique identifier is `uniqueID` and its sink stream, or {0, 0}.
  virtual VirtualCameraDevice find(std::string_view uniqueID) = 0;
  // Opens the device's sink queue: 0 and a queue, or a non-zero status.
  virtual int openSinkQueue(VirtualCameraDevice device,
                            std::unique_ptr<CameraSinkQueue>& queue) = 0;
};

}  // namespace tessavue::platform
