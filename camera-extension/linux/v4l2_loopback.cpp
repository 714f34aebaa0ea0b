#include "camera-extension/linux/v4l2_loopback.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fstream>

#include "camera-extension/linux/frame_converter.hpp"

namespace tessavue::camera {
namespace {

// Two bytes a pixel: 1280 x 2 = 2560 bytes a row, and 2560 x 720 = 1,843,200 bytes a frame.
constexpr std::size_t yuyvStride = frameWidth * 2;
constexpr std::size_t yuyvBytes = yuyvStride * frameHeight;
inline constexpr const char* loopbackDriverName = "v4l2 loopback";

class SystemV4l2DeviceCalls final : public V4l2DeviceCalls {
 public:
  int open(const std::string& path) override {
    return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  int ioctl(int fd, unsigned long request, void* argument) override {
    int result = 0;
    do {
      result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    return ::write(fd, data, size);
  }
  void close(int fd) override { ::close(fd); }
  std::vector<VideoDeviceEntry> videoDevices() override {
    std::vector<VideoDeviceEntry> devices;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/sys/class/video4linux", error), end;
         !error && it != end; it.increment(error)) {
      const auto name = it->path().filename().string();
      if (name.rfind("video", 0) != 0 || name.size() == 5 || name.size() > 9 ||
          !std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      VideoDeviceEntry entry;
      entry.path = "/dev/" + name;
      entry.number = std::stoi(name.substr(5));
      std::ifstream label(it->path() / "name");
      std::getline(label, entry.name);
      devices.push_back(std::move(entry));
    }
    std::sort(devices.begin(), devices.end(),
              [](const auto& a, const auto& b) { return a.number < b.number; });
    return devices;
  }
};

}  // namespace

std::unique_ptr<V4l2DeviceCalls> makeSystemV4l2DeviceCalls() {
  return std::make_unique<SystemV4l2DeviceCalls>();
}

std::optional<std::string> findLoopbackDevice(V4l2DeviceCalls& calls) {
  const auto devices = calls.videoDevices();
  const VideoDeviceEntry* chosen = nullptr;
  for (const auto& entry : devices) {
    if (entry.name == deviceName && (!chosen || entry.number < chosen->number)) chosen = &entry;
  }
  if (!chosen) {
    for (const auto& entry : devices) {
      if (entry.number == preferredLoopbackNumber) chosen = &entry;
    }
  }
  if (!chosen) return std::nullopt;
  const int fd = calls.open(chosen->path);
  if (fd < 0) return std::nullopt;
  v4l2_capability capability{};
  const bool loopback = calls.ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0 &&
                        std::strncmp(reinterpret_cast<const char*>(capability.driver),
                                     loopbackDriverName, sizeof capability.driver) == 0;
  calls.close(fd);
  if (!loopback) return std::nullopt;
  return chosen->path;
}

std::unique_ptr<V4l2LoopbackOutput> V4l2LoopbackOutput::open(V4l2DeviceCalls& calls,
                                                             const std::string& path,
                                                             std::string& error) {
  const int fd = calls.open(path);
  if (fd < 0) {
    error = "open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  format.fmt.pix.width = frameWidth;
  format.fmt.pix.height = frameHeight;
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  format.fmt.pix.bytesperline = yuyvStride;
  format.fmt.pix.sizeimage = yuyvBytes;
  // What the converter produces: BT.601 (SMPTE 170M) limited range.
  format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
  format.fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
  format.fmt.pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
  format.fmt.pix.xfer_func = V4L2_XFER_FUNC_709;
  if (calls.ioctl(fd, VIDIOC_S_FMT, &format) != 0 ||
      format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV ||
      format.fmt.pix.width != static_cast<std::uint32_t>(frameWidth) ||
      format.fmt.pix.height != static_cast<std::uint32_t>(frameHeight)) {
    error = "set the YUYV 1280x720 format on " + path;
    calls.close(fd);
    return nullptr;
  }
  v4l2_streamparm rate{};
  rate.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  rate.parm.output.timeperframe.numerator = 1;
  rate.parm.output.timeperframe.denominator = framesPerSecond;
  // Only a hint to readers that ask; the frames arrive at the tick's rate either way.
  calls.ioctl(fd, VIDIOC_S_PARM, &rate);
  auto converter = FrameConverter::create(RawVideoFormat::yuy2);
  if (!converter) {
    error = "create the YUYV converter";
    calls.close(fd);
    return nullptr;
  }
  return std::unique_ptr<V4l2LoopbackOutput>(
      new V4l2LoopbackOutput(calls, fd, std::move(converter)));
}

V4l2LoopbackOutput::V4l2LoopbackOutput(V4l2DeviceCalls& calls, int fd,
                                       std::unique_ptr<FrameConverter> converter)
    : calls(calls), fd(fd), converter(std::move(converter)), converted(yuyvBytes) {}

V4l2LoopbackOutput::~V4l2LoopbackOutput() { calls.close(fd); }

void V4l2LoopbackOutput::send(const CameraImage& image, std::uint64_t) {
  if (!converter->convert(image, converted.data())) return;
  // A reader that is slow or absent makes the write fail or come up short; the next tick
  // brings a new frame anyway.
  calls.write(fd, converted.data(), converted.size());
}

}  // namespace tessavue::camera
