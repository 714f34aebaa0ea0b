#pragma once

// The same frames for programs that read only V4L2 cameras: written to a v4l2loopback device,
// converted to YUYV (packed 4:2:2), the format every v4l2loopback consumer accepts. The device
// calls go through `V4l2DeviceCalls` so the writer is tested without the kernel module.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera-extension/camera_device.hpp"

struct SwsContext;

namespace tessavue::camera {

class V4l2DeviceCalls {
 public:
  virtual ~V4l2DeviceCalls() = default;
  virtual int open(const std::string& path) = 0;  // a descriptor, or -1 with errno set
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual ssize_t write(int fd, const void* data, std::size_t size) = 0;
  virtual void close(int fd) = 0;
  virtual std::vector<std::string> videoDevices() = 0;  // /dev/video*, sorted
};

// The calls of the running kernel.
std::unique_ptr<V4l2DeviceCalls> makeSystemV4l2DeviceCalls();

// The first device whose driver reports itself as "v4l2 loopback", if any.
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
  V4l2LoopbackOutput(V4l2DeviceCalls& calls, int fd, SwsContext* converter);
  V4l2DeviceCalls& calls;
  int fd;
  SwsContext* converter;
  std::vector<std::uint8_t> converted;
};

}  // namespace tessavue::camera
