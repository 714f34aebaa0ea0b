/*
 * Lets a test decide when anything happens: the timer keeps its handler until fire(), the sink
 * keeps completions until complete(), and the source logs what it is sent. Nothing here starts a
 * thread, and the clock moves when a test changes `now`.
 */
#pragma once

// Stand-ins for what the camera device reaches outside itself: a clock, a timer, the published
// source and the sink's transport, all driven by the test.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "camera-extension/camera_device.hpp"

namespace tessavue::camera::testing {

class FakeUptimeClock final : public UptimeClock {
 public:
  std::uint64_t nanoseconds() const override { return now; }
  std::uint64_t now = 1'000'000'000'000;
};

class FakeTimerFactory final : public TimerFactory {
 public:
  // Its lifetime is the running state: destroying it clears the handler, after which fire() does
  // nothing. The factory holds a single handler, so it serves one running timer at a time.
  class Timer final : public RepeatingTimer {
   public:
    explicit Timer(FakeTimerFactory& owner) : owner(owner) { ++owner.running; }
    ~Timer() override {
      --owner.running;
      owner.handler = nullptr;
    }
    FakeTimerFactory& owner;
  };
  std::unique_ptr<RepeatingTimer> startRepeating(std::uint64_t interval, std::uint64_t leeway,
                                                 std::function<void()> handler) override {
    this->interval = interval;
    this->leeway = leeway;
    this->handler = std::move(handler);
    ++started;
    return std::make_unique<Timer>(*this);
  }
  void fire() {
    if (handler) handler();
  }
  std::function<void()> handler;
  std::uint64_t interval = 0;
  std::uint64_t leeway = 0;
  int running = 0;
  int started = 0;
};

class RecordingSource final : public CameraSourceOutput {
 public:
  void send(const CameraImage& image, std::uint64_t hostTime) override {
    // Keeps the address for comparison and copies the first byte now, since the image may be gone
    // when the test looks. An image without data is noted as 0.
    sent.push_back({&image, image.data ? image.data[0] : std::uint8_t{0}, hostTime});
  }
  struct Sent {
    const CameraImage* image;
    std::uint8_t firstByte;
    std::uint64_t hostTime;
  };
  std::vector<Sent> sent;
};

class FakeSink final : public CameraSinkInput {
 public:
  void consume(std::uint64_t clientID, Completion completion) override {
    requests.push_back({clientID, std::move(completion)});
  }
  void scheduledOutputChanged(std::uint64_t clientID, std::uint64_t sequence,
                              std::uint64_t) override {
    scheduled.push_back(sequence);
  }
  // Answers the oldest request.
  void complete(std::optional<SinkSample> sample, int error = 0) {
    // Taken out of the list before it is called, so a completion that asks again can append
    // safely. There must be an open request, as front() on an empty vector is undefined.
    auto request = std::move(requests.front());
    requests.erase(requests.begin());
    request.completion(std::move(sample), error);
  }
  struct Request {
    std::uint64_t clientID;
    Completion completion;
  };
  std::vector<Request> requests;
  std::vector<std::uint64_t> scheduled;
};

// The defaults give a frame the device accepts; changing the size or format gives one it ignores.
inline SinkSample frameOf(std::uint8_t fill, int width = frameWidth, int height = frameHeight,
                          std::uint32_t format = pixelFormatBGRA, std::uint64_t sequence = 1) {
  return {std::make_shared<OwnedCameraImage>(width, height, format, fill), sequence};
}

}  // namespace tessavue::camera::testing
