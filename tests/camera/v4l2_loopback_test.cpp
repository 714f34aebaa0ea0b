/*
 * Runs the loopback camera code against a fake set of V4L2 calls, so the tests need neither a
 * kernel module nor a real device. The fake keeps a map from device path to driver name and
 * records the formats, rates, writes and closes it receives. Tests set up the map or the failure
 * flags first, then call the search or open an output, and finally compare the records. Because
 * the fake is passed by reference, each test declares it before the output that uses it.
 */
#include "camera-extension/linux/v4l2_loopback.hpp"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace tessavue::camera {
namespace {

// Devices as the kernel would show them, without the kernel module.
class FakeV4l2Calls final : public V4l2DeviceCalls {
 public:
  // Descriptors count up from 10 and are never reused, so openPaths ends up with one entry per
  // successful open, and a failed open leaves no trace there.
  int open(const std::string& path) override {
    if (!drivers.contains(path)) {
      errno = ENOENT;
      return -1;
    }
    const int fd = nextFd++;
    openPaths[fd] = path;
    return fd;
  }
  int ioctl(int fd, unsigned long request, void* argument) override {
    if (request == VIDIOC_QUERYCAP) {
      auto* capability = static_cast<v4l2_capability*>(argument);
      const auto& driver = drivers[openPaths[fd]];
      // Copies at most one byte less than the field holds and adds no terminator, so the text ends
      // properly only if the caller zeroed the structure.
      std::memcpy(capability->driver, driver.data(),
                  std::min(driver.size(), sizeof capability->driver - 1));
      return 0;
    }
    if (request == VIDIOC_S_FMT) {
      auto* format = static_cast<v4l2_format*>(argument);
      // Recorded before the flags act, so a test sees what was asked for, not what the driver
      // answered.
      formats.push_back(*format);
      if (refuseFormat) return -1;
      // V4L2 lets a driver report success yet hand back a different format in the same structure,
      // so a zero return alone doesn't prove that YUYV was accepted.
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
    // Copies the bytes, so the record outlives the caller's buffer.
    writes.emplace_back(bytes, bytes + size);
    return static_cast<ssize_t>(size);
  }
  // Leaves openPaths alone, which lets a test compare the number of closes with the number of
  // opens.
  void close(int fd) override { closed.push_back(fd); }
  std::vector<std::string> videoDevices() override {
    std::vector<std::string> paths;
    for (const auto& [path, driver] : drivers) paths.push_back(path);
    return paths;
  }

  // The map iterates in path order, so videoDevices lists the uvcvideo camera before the loopback
  // device and a search has to get past it.
  std::map<std::string, std::string> drivers{{"/dev/video0", "uvcvideo"},
                                             {"/dev/video2", "v4l2 loopback"}};
  std::map<int, std::string> openPaths;
  int nextFd = 10;
  bool refuseFormat = false;
  bool substituteFormat = false;
  std::vector<v4l2_format> formats;
  std::vector<v4l2_streamparm> rates;
  std::vector<std::vector<std::uint8_t>> writes;
  std::vector<int> closed;
};

TEST(V4l2Loopback, FoundByItsDriverName) {
  FakeV4l2Calls calls;
  EXPECT_EQ(findLoopbackDevice(calls), "/dev/video2");
  EXPECT_EQ(calls.closed.size(), 2u);  // every probed device is closed again
  calls.drivers.erase("/dev/video2");
  EXPECT_EQ(findLoopbackDevice(calls), std::nullopt);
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
  // YUYV packs two pixels into four bytes, so a frame takes 1280 * 720 * 2 = 1,843,200 bytes.
  EXPECT_EQ(pix.sizeimage, 1280u * 720u * 2u);
  ASSERT_EQ(calls.rates.size(), 1u);
  EXPECT_EQ(calls.rates[0].parm.output.timeperframe.denominator, 15u);

  struct Case {
    std::uint8_t fill;
    std::uint8_t luma;
  };
  // Black and white map to the limited video range, 16 to 235, instead of 0 to 255. Both are
  // colourless, so U and V stay at the midpoint 128.
  for (const auto& [fill, luma] : {Case{0x00, 16}, Case{0xff, 235}}) {
    OwnedCameraImage image(frameWidth, frameHeight, pixelFormatBGRA, fill);
    output->send(image, 0);
    const auto& written = calls.writes.back();
    ASSERT_EQ(written.size(), 1280u * 720u * 2u);
    // Start, middle (921,600) and last group (1,843,196) are all multiples of four, so each offset
    // lands on the first Y of a Y-U-Y-V group.
    for (std::size_t at : {std::size_t{0}, written.size() / 2, written.size() - 4}) {
      EXPECT_NEAR(written[at], luma, 1) << int(fill);     // Y
      EXPECT_NEAR(written[at + 1], 128, 1) << int(fill);  // U
      EXPECT_NEAR(written[at + 3], 128, 1) << int(fill);  // V
    }
  }
  OwnedCameraImage wrongSize(640, 360, pixelFormatBGRA);
  output->send(wrongSize, 0);
  // Still the two frames from the loop: an image of another size is dropped without a write.
  EXPECT_EQ(calls.writes.size(), 2u);
  output.reset();
  // Destroying the output closes its descriptor, 10, the first one the fake hands out.
  EXPECT_EQ(calls.closed.back(), 10);
}

TEST(V4l2Loopback, OpeningFailsWithTheStepNamed) {
  struct Case {
    const char* path;
    bool refuse;
    bool substitute;
  };
  // The cases fail in turn at opening the path, at setting the format, and at a format that was
  // set but came back changed.
  for (const auto& [path, refuse, substitute] :
       {Case{"/dev/video9", false, false}, Case{"/dev/video2", true, false},
        Case{"/dev/video2", false, true}}) {
    FakeV4l2Calls calls;
    calls.refuseFormat = refuse;
    calls.substituteFormat = substitute;
    std::string error;
    EXPECT_FALSE(V4l2LoopbackOutput::open(calls, path, error));
    EXPECT_FALSE(error.empty());
    // A missing device gives 0 closes for 0 opens; the other two cases must close the one
    // descriptor they opened.
    EXPECT_EQ(calls.closed.size(), calls.openPaths.size());
  }
}

}  // namespace
}  // namespace tessavue::camera
