/*
 * Checks which loopback video device is chosen and what is written to it, with the system calls
 * answered by a fake that records what it is given. findLoopbackDevice is judged by the path it
 * returns and by how many devices it opened and closed. V4l2LoopbackOutput is opened, which sets
 * format and frame rate, and then sent images whose written bytes are compared with expected
 * brightness and colour. Two switches on the fake make the format call fail or come back changed,
 * so that failed openings are covered too.
 */
#include "camera-extension/linux/v4l2_loopback.hpp"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace tessavue::camera {
namespace {

// Devices as the kernel would show them, without the kernel module.
class FakeV4l2Calls final : public V4l2DeviceCalls {
 public:
  int open(const std::string& path) override {
    if (!drivers.contains(path)) {
      errno = ENOENT;
      return -1;
    }
    const int fd = nextFd++;
    // The entry stays after close, so the size of openPaths is the number of successful opens so
    // far. The closed list is compared with it to find a descriptor left open.
    openPaths[fd] = path;
    return fd;
  }
  int ioctl(int fd, unsigned long request, void* argument) override {
    if (request == VIDIOC_QUERYCAP) {
      auto* capability = static_cast<v4l2_capability*>(argument);
      const auto& driver = drivers[openPaths[fd]];
      // At most all but the last byte of the field is written and no null is added, so the
      // caller's struct must come in zeroed.
      std::memcpy(capability->driver, driver.data(),
                  std::min(driver.size(), sizeof capability->driver - 1));
      return 0;
    }
    if (request == VIDIOC_S_FMT) {
      auto* format = static_cast<v4l2_format*>(argument);
      // Copied before the substitution below, so formats holds what was asked for and not what was
      // granted.
      formats.push_back(*format);
      if (refuseFormat) return -1;
      // VIDIOC_S_FMT may succeed and still hand back another format, so success alone does not
      // settle it; the caller has to compare the answer.
      if (substituteFormat) format->fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
      return 0;
    }
    if (request == VIDIOC_S_PARM) {
      rates.push_back(*static_cast<v4l2_streamparm*>(argument));
      return 0;
    }
    return -1;
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    writes.emplace_back(bytes, bytes + size);
    return static_cast<ssize_t>(size);
  }
  void close(int fd) override { closed.push_back(fd); }
  // In string order (video10 before video2), which the choice must not depend on.
  std::vector<VideoDeviceEntry> videoDevices() override {
    std::vector<VideoDeviceEntry> entries;
    for (const auto& [path, driver] : drivers) {
      // The first ten characters are "/dev/video", so "/dev/video10" gives 10. A path without
      // digits after them would make stoi throw.
      entries.push_back({path, std::stoi(path.substr(10)), labels[path]});
    }
    return entries;
  }

  std::map<std::string, std::string> drivers{{"/dev/video0", "uvcvideo"},
                                             {"/dev/video2", "v4l2 loopback"}};
  std::map<std::string, std::string> labels;
  std::map<int, std::string> openPaths;
  int nextFd = 10;
  bool refuseFormat = false;
  bool substituteFormat = false;
  std::vector<v4l2_format> formats;
  std::vector<v4l2_streamparm> rates;
  std::vector<std::vector<std::uint8_t>> writes;
  std::vector<int> closed;
};

TEST(V4l2Loopback, ChosenByCardLabelThenByNumberAndOnlyThatDeviceOpened) {
  struct Device {
    const char* path;
    const char* driver;
    const char* label;
  };
  struct Case {
    const char* what;
    std::vector<Device> devices;
    std::optional<std::string> chosen;
  };
  // The label outranks the number, and among equal labels 2 comes before 10 although the paths
  // sort the other way round. An unlabelled device is taken only as video10, and the driver must
  // be the loopback one in any case.
  const std::vector<Case> cases = {
      {"the labelled device before the README's number",
       {{"/dev/video0", "uvcvideo", "Integrated Camera"},
        {"/dev/video10", "v4l2 loopback", "Dummy video device"},
        {"/dev/video11", "v4l2 loopback", "Quenby Arc Camera"}},
       "/dev/video11"},
      {"the lowest number among labelled devices",
       {{"/dev/video10", "v4l2 loopback", "Quenby Arc Camera"},
        {"/dev/video2", "v4l2 loopback", "Quenby Arc Camera"}},
       "/dev/video2"},
      {"the README's number when nothing is labelled",
       {{"/dev/video2", "v4l2 loopback", "OBS Virtual Camera"},
        {"/dev/video10", "v4l2 loopback", "Dummy video device"}},
       "/dev/video10"},
      {"another program's loopback is left alone",
       {{"/dev/video0", "uvcvideo", "Integrated Camera"},
        {"/dev/video2", "v4l2 loopback", "OBS Virtual Camera"}},
       std::nullopt},
      {"a device that is no loopback",
       {{"/dev/video10", "uvcvideo", "Quenby Arc Camera"}},
       std::nullopt},
  };
  for (const auto& [what, devices, chosen] : cases) {
    FakeV4l2Calls calls;
    calls.drivers.clear();
    for (const auto& device : devices) {
      calls.drivers[device.path] = device.driver;
      calls.labels[device.path] = device.label;
    }
    EXPECT_EQ(findLoopbackDevice(calls), chosen) << what;
    // Querying the driver takes an open device, so one open is allowed for the candidate; a second
    // would mean touching a device that was not chosen.
    EXPECT_LE(calls.openPaths.size(), 1u) << what;
    EXPECT_EQ(calls.closed.size(), calls.openPaths.size()) << what;
  }
}

TEST(V4l2Loopback, WritesEachFrameAsYuyv) {
  FakeV4l2Calls calls;
  std::string error;
  auto output = V4l2LoopbackOutput::open(calls, "/dev/video2", error);
  ASSERT_TRUE(output) << error;
  ASSERT_EQ(calls.formats.size(), 1u);
  const auto& pix = calls.formats[0].fmt.pix;
  EXPECT_EQ(calls.formats[0].type, V4L2_BUF_TYPE_VIDEO_OUTPUT);
  EXPECT_EQ(pix.pixelformat, static_cast<std::uint32_t>(V4L2_PIX_FMT_YUYV));
  EXPECT_EQ(pix.width, 1280u);
  EXPECT_EQ(pix.height, 720u);
  // YUYV packs two pixels into four bytes, Y U Y V, so a frame takes two bytes a pixel, 1,843,200
  // in all.
  EXPECT_EQ(pix.sizeimage, 1280u * 720u * 2u);
  EXPECT_EQ(pix.colorspace, static_cast<std::uint32_t>(V4L2_COLORSPACE_SMPTE170M));
  EXPECT_EQ(pix.ycbcr_enc, static_cast<std::uint32_t>(V4L2_YCBCR_ENC_601));
  EXPECT_EQ(pix.quantization, static_cast<std::uint32_t>(V4L2_QUANTIZATION_LIM_RANGE));
  ASSERT_EQ(calls.rates.size(), 1u);
  EXPECT_EQ(calls.rates[0].parm.output.timeperframe.denominator, 15u);

  struct Case {
    std::uint8_t fill;
    std::uint8_t luma;
  };
  // In limited range black is 16 and white 235, and both have neutral chroma of 128.
  for (const auto& [fill, luma] : {Case{0x00, 16}, Case{0xff, 235}}) {
    OwnedCameraImage image(frameWidth, frameHeight, pixelFormatBGRA, fill);
    output->send(image, 0);
    const auto& written = calls.writes.back();
    ASSERT_EQ(written.size(), 1280u * 720u * 2u);
    // First, middle and last group of four bytes. The offsets are multiples of four, so each one
    // lands on a Y.
    for (std::size_t at : {std::size_t{0}, written.size() / 2, written.size() - 4}) {
      EXPECT_NEAR(written[at], luma, 1) << int(fill);     // Y
      EXPECT_NEAR(written[at + 1], 128, 1) << int(fill);  // U
      EXPECT_NEAR(written[at + 3], 128, 1) << int(fill);  // V
    }
  }
  // Chroma is filtered, not point-sampled: a pair of pixels, one red and one blue, shares chroma
  // halfway between theirs rather than the first pixel's.
  OwnedCameraImage stripes(frameWidth, frameHeight, pixelFormatBGRA);
  for (std::size_t at = 0; at < stripes.bytes().size(); at += 8) {
    // Two BGRA pixels: red with its third byte full, then blue with its first byte full. Eight
    // bytes match one YUYV group, so each group covers one such pair.
    const std::uint8_t pair[8] = {0, 0, 0xff, 0xff, 0xff, 0, 0, 0xff};
    std::memcpy(stripes.bytes().data() + at, pair, sizeof pair);
  }
  output->send(stripes, 0);
  const auto& striped = calls.writes.back();
  const auto middle = striped.size() / 2;
  // Taking the first pixel's chroma would give 90 here and 240 below, far outside the tolerance of
  // 3.
  EXPECT_NEAR(striped[middle + 1], 165, 3);  // U halfway between red's (90) and blue's (240)
  EXPECT_NEAR(striped[middle + 3], 175, 3);  // V halfway between red's (240) and blue's (110)
  OwnedCameraImage wrongSize(640, 360, pixelFormatBGRA);
  output->send(wrongSize, 0);
  // Two plain images and the stripes make three writes; the 640 × 360 image added none.
  EXPECT_EQ(calls.writes.size(), 3u);
  output.reset();
  // The fake numbers descriptors from 10, so this is the one opened above, closed when the output
  // is destroyed.
  EXPECT_EQ(calls.closed.back(), 10);
}

TEST(V4l2Loopback, OpeningFailsWithTheStepNamed) {
  struct Case {
    const char* path;
    bool refuse;
    bool substitute;
  };
  // The first path is unknown to the fake, so open itself fails; the second has its format
  // refused; the third gets RGB24 in answer to its request.
  for (const auto& [path, refuse, substitute] :
       {Case{"/dev/video9", false, false}, Case{"/dev/video2", true, false},
        Case{"/dev/video2", false, true}}) {
    FakeV4l2Calls calls;
    calls.refuseFormat = refuse;
    calls.substituteFormat = substitute;
    std::string error;
    EXPECT_FALSE(V4l2LoopbackOutput::open(calls, path, error));
    EXPECT_FALSE(error.empty());
    // Zero opens and zero closes for the missing device, one of each for the other two: a failed
    // opening leaves no descriptor behind.
    EXPECT_EQ(calls.closed.size(), calls.openPaths.size());
  }
}

}  // namespace
}  // namespace tessavue::camera
