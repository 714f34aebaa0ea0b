#pragma once

// The same frames for programs that read only V4L2 cameras: written to a v4l2loopback device,
// converted to YUYV (packed 4:2:2, BT.601 limited range), the format every v4l2loopback consumer
// accepts. The device calls go through `V4l2DeviceCalls` so the writer is tested without the
// kernel module.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera-extension/camera_device.hpp"

namespace tessavue::camera {

class FrameConverter;

// A video device as sysfs lists it, without opening it.
struct VideoDeviceEntry {
  std::string path;  // /dev/videoN
  int number = 0;    // N
  std::string name;  // the card label
};

// The number the README's module options give the camera's loopback device (/dev/video10).
inline constexpr int preferredLoopbackNumber = 10;

class V4l2DeviceCalls {
 public:
  virtual ~V4l2DeviceCalls() = default;
  virtual int open(const std::string& path) = 0;  // a descriptor, or -1 with errno set
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual ssize_t write(int fd, const void* data, std::size_t size) = 0;
  virtual void close(int fd) = 0;
  // Every video device with its number and card label, in numeric order.
  virtual std::vector<VideoDeviceEntry> videoDevices() = 0;
};

// The calls of the running kernel.
std::unique_ptr<V4l2DeviceCalls> makeSystemV4l2DeviceCalls();

// The camera's loopback device: the lowest-numbered device labelled "Quenby Arc Camera", else
// /dev/video10; only that one device is opened, to confirm its driver is "v4l2 loopback". Another
// program's loopback device is never taken.
std::optional<std::string> findLoopbackDevice(V4l2DeviceCalls& calls);

class V4l2LoopbackOutput final : public CameraSourceOutput {
 public:
  // Opens `path` and sets its output format (YUYV 1280 x 720, 15 frames per second); nothing
  // and `error` on failure.
  static std::unique_ptr<V4l2LoopbackOutput> open(V4l2DeviceCalls& calls, const std::string& path,
                                                  std::string& error);
  ~V4l2LoopbackOutput() override;

  void send(const CameraImage& image, std::uint64_t hostTimeNanoseconds) override;

 private:
  V4l2LoopbackOutput(V4l2DeviceCalls& calls, int fd, std::unique_ptr<FrameConverter> converter);
  V4l2DeviceCalls& calls;
  int fd;
  std::unique_ptr<FrameConverter> converter;
  std::vector<std::uint8_t> converted;
};

}  // namespace tessavue::camera
