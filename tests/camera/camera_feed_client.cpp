// A feeder of the camera component for the tests, playing the application's part through the
// application's own sink client:
//   camera_feed_client SOCKET BLUE GREEN RED
// reports "device D S", then "start STATUS" on descriptor 3 (the test's pipe); when admitted it
// feeds frames of that colour every 60 ms until SIGTERM, then stops the stream, reports "stopped"
// and ends.
//   camera_feed_client --idle
// only waits for SIGTERM: a signed program for another program to exec into.

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/linux/socket_virtual_camera.hpp"

namespace {

constexpr int reportFd = 3;
volatile sig_atomic_t stopRequested = 0;

std::uint64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
         static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGTERM, [](int) { stopRequested = 1; });
  if (argc == 2 && std::string_view(argv[1]) == "--idle") {
    while (!stopRequested) ::pause();
    return 0;
  }
  if (argc != 5) return 2;
  const auto blue = static_cast<std::uint8_t>(std::atoi(argv[2]));
  const auto green = static_cast<std::uint8_t>(std::atoi(argv[3]));
  const auto red = static_cast<std::uint8_t>(std::atoi(argv[4]));

  auto system = tessavue::platform::makeSocketVirtualCamera(argv[1]);
  const auto device = system->find("com.tessavue.camera.device");
  dprintf(reportFd, "device %u %u\n", device.device, device.sinkStream);
  std::unique_ptr<tessavue::platform::CameraSinkQueue> queue;
  if (system->openSinkQueue(device, queue) != 0) return 1;
  const int status = queue->startStream();
  dprintf(reportFd, "start %d\n", status);
  if (status != 0) return 0;
  std::unique_ptr<tessavue::platform::CameraBufferPool> pool;
  if (queue->createPool(1280, 720, pool) != 0) return 1;
  while (!stopRequested) {
    if (queue->count() < std::min<std::size_t>(2, queue->capacity())) {
      if (auto buffer = pool->take(5)) {
        auto pixels = buffer->pixels();
        for (std::size_t at = 0; at + 3 < pixels.size(); at += 4) {
          pixels[at] = blue;
          pixels[at + 1] = green;
          pixels[at + 2] = red;
          pixels[at + 3] = 0xff;
        }
        queue->enqueue(std::move(buffer), monotonicNanoseconds(), 1, 15);
      }
    }
    usleep(60'000);
  }
  queue->stopStream();
  dprintf(reportFd, "stopped\n");
  return 0;
}
