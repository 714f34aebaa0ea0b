/*
 * Steps the camera device through its life by hand: the test sets the clock, fires the timer,
 * answers the sink's requests and drains the queue itself, so no check waits for real time.
 * startStreaming(false) and stopStreaming(false) add and remove a source user, while the same
 * calls with true start and stop the sink. A fed frame needs a tick that opens a request,
 * complete() that answers it, and drain() that brings the answer to the device; the following tick
 * then sends it. The tests compare what reached the source with the device's own black buffer or
 * with the first byte fed.
 */
#include "camera-extension/camera_device.hpp"

#include <gtest/gtest.h>

#include "common/serial_queue.hpp"
#include "tests/camera/camera_fakes.hpp"

namespace tessavue::camera {
namespace {

using testing::FakeSink;
using testing::FakeTimerFactory;
using testing::FakeUptimeClock;
using testing::frameOf;
using testing::RecordingSource;

constexpr std::uint64_t owner = 7;

class CameraDeviceTest : public ::testing::Test {
 protected:
  CameraDeviceTest() : device(TessavueCameraDevice::create({queue, clock, timers, source, sink})) {}

  // The client is registered anew each time because stopping the sink clears it, so a test that
  // restarts the sink calls this again.
  void startOwnedSink() {
    device->setSinkClient({1234, "com.tessavue.mac", owner});
    device->startStreaming(true);
  }
  // One tick; answers its consume request with `sample` when given, then runs the hop back.
  void tickFeeding(std::optional<SinkSample> sample = std::nullopt) {
    timers.fire();
    if (sample) {
      // A fatal assertion leaves only this helper, and the calling test carries on after it.
      ASSERT_FALSE(sink.requests.empty());
      sink.complete(std::move(sample));
      queue.drain();
    }
  }
  // Both helpers need at least one frame sent, since back() on an empty container is undefined.
  std::uint8_t lastByte() const { return source.sent.back().firstByte; }
  // Compares addresses, not pixels: a fed frame that happened to be black would not count.
  bool lastWasBlack() const { return source.sent.back().image == &device->blackBuffer(); }

  // The fakes stand before the device because the constructor passes them to create() and members
  // are initialised in declaration order. The device pointer is likewise released before they are
  // destroyed.
  ManualQueue queue;
  FakeUptimeClock clock;
  FakeTimerFactory timers;
  RecordingSource source;
  FakeSink sink;
  std::shared_ptr<TessavueCameraDevice> device;
};

TEST_F(CameraDeviceTest, SourceWithoutSinkClientGetsBlackEveryTick) {
  device->startStreaming(false);
  // In nanoseconds: 1,000,000,000 / 15 cut to a whole number, with 2 ms of leeway.
  EXPECT_EQ(timers.interval, 66'666'666u);
  EXPECT_EQ(timers.leeway, 2'000'000u);
  for (int tick = 0; tick < 3; ++tick) timers.fire();
  ASSERT_EQ(source.sent.size(), 3u);
  for (const auto& sent : source.sent) EXPECT_EQ(sent.image, &device->blackBuffer());
  EXPECT_TRUE(sink.requests.empty());  // nobody owns the sink, so nothing is asked for
  const auto& black = device->blackBuffer();
  EXPECT_EQ(black.width, 1280);
  EXPECT_EQ(black.height, 720);
  EXPECT_EQ(black.pixelFormat, pixelFormatBGRA);
  // Opaque black: colour bytes zero, alpha full, in every pixel.
  std::size_t wrong = 0;
  // Covers whole rows, so any padding must hold the same pattern, and the alpha test (at % 4 == 3)
  // relies on a row length divisible by four. Mismatches are counted so that a bad buffer gives
  // one failure, not millions.
  for (std::size_t at = 0; at < black.bytesPerRow * 720; ++at) {
    wrong += black.data[at] != (at % 4 == 3 ? 0xff : 0x00);
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(CameraDeviceTest, FedFrameRepeatsUntilHalfASecondOld) {
  device->startStreaming(false);
  startOwnedSink();
  tickFeeding(frameOf(0x40));  // accepted at `clock.now`
  const auto acceptedAt = clock.now;
  ASSERT_EQ(sink.scheduled.size(), 1u);
  struct Case {
    std::uint64_t age;
    bool fed;
  };
  // No further request is answered in this loop, so age alone decides. At 499,999,999 ns the frame
  // still repeats; at exactly 500,000,000 ns it is already replaced by black.
  for (const auto& [age, fed] : {Case{1, true}, Case{250'000'000, true}, Case{499'999'999, true},
                                 Case{500'000'000, false}, Case{900'000'000, false}}) {
    clock.now = acceptedAt + age;
    timers.fire();
    EXPECT_EQ(!lastWasBlack(), fed) << "age " << age;
    if (fed) {
      EXPECT_EQ(lastByte(), 0x40);
    }
  }
}

TEST_F(CameraDeviceTest, WronglySizedOrFormattedFramesAreIgnored) {
  device->startStreaming(false);
  startOwnedSink();
  tickFeeding(frameOf(0x40));
  // Wrong size, wrong pixel format and no image at all. The test leaves the clock alone, so 0x40
  // cannot give way to black through age, and a 0x99 would show that a bad frame got through.
  for (auto bad :
       {frameOf(0x99, 1920, 1080), frameOf(0x99, 1280, 720, fourCharacterCode('2', 'v', 'u', 'y')),
        SinkSample{nullptr, 9}}) {
    timers.fire();
    sink.complete(std::move(bad));
    queue.drain();
    EXPECT_FALSE(device->consuming());
    // This tick also opens the request that the next pass answers, or after the last pass the
    // failed consume below.
    timers.fire();
    EXPECT_EQ(lastByte(), 0x40);  // the previous frame continues
  }
  // The one entry belongs to the good frame; the three refused ones added none.
  EXPECT_EQ(sink.scheduled.size(), 1u);
  // A failed consume is dropped the same way, and the next tick asks again.
  sink.complete(std::nullopt, 5);
  queue.drain();
  timers.fire();
  EXPECT_EQ(sink.requests.size(), 1u);
}

TEST_F(CameraDeviceTest, StoppingTheSinkGivesBlackOnTheNextTick) {
  device->startStreaming(false);
  startOwnedSink();
  timers.fire();
  sink.complete(frameOf(0x40));
  queue.drain();  // a frame arrives just before the stop
  // The frame is of age zero here, so only the stop can make the next tick black.
  device->stopStreaming(true);
  timers.fire();
  EXPECT_TRUE(lastWasBlack());
  EXPECT_FALSE(device->sinkClient().has_value());
  EXPECT_TRUE(device->timerRunning());  // the source still has its user
}

TEST_F(CameraDeviceTest, CompletionFromBeforeARestartIsIgnored) {
  device->startStreaming(false);
  startOwnedSink();
  timers.fire();  // request of the first generation outstanding
  ASSERT_EQ(sink.requests.size(), 1u);
  device->stopStreaming(true);
  startOwnedSink();
  timers.fire();  // the new generation asks for itself
  // Stopping does not withdraw the first request, so both are open and complete() answers the
  // older one first.
  ASSERT_EQ(sink.requests.size(), 2u);
  ASSERT_TRUE(device->consuming());
  sink.complete(frameOf(0x11));  // the stale answer
  queue.drain();
  EXPECT_TRUE(device->consuming());  // still waiting for the new generation's answer
  timers.fire();
  EXPECT_TRUE(lastWasBlack());
  sink.complete(frameOf(0x22));
  queue.drain();
  timers.fire();
  EXPECT_EQ(lastByte(), 0x22);
}

TEST_F(CameraDeviceTest, StartingARunningSinkResumesConsumption) {
  device->startStreaming(false);
  startOwnedSink();
  timers.fire();
  ASSERT_EQ(sink.requests.size(), 1u);
  device->startStreaming(true);  // started again while running: a new generation
  timers.fire();
  ASSERT_EQ(sink.requests.size(), 2u) << "consumption must not stall behind the stale request";
  sink.complete(std::nullopt, 125);  // the stale request ends
  queue.drain();
  // This answers the second request, which must still count although the stale one failed just
  // before it.
  sink.complete(frameOf(0x33));
  queue.drain();
  timers.fire();
  EXPECT_EQ(lastByte(), 0x33);
}

TEST_F(CameraDeviceTest, SinkIsDrainedWithoutSourceUsers) {
  startOwnedSink();
  EXPECT_TRUE(device->timerRunning());
  tickFeeding(frameOf(0x40));
  // The first request has been answered, so this tick opens another; the later tick finds it still
  // open and adds none.
  timers.fire();
  EXPECT_TRUE(source.sent.empty());
  EXPECT_EQ(sink.requests.size(), 1u);  // one request at a time
  timers.fire();
  EXPECT_EQ(sink.requests.size(), 1u);
}

TEST_F(CameraDeviceTest, SourceUsersKeepTheTimerAndNeverGoBelowZero) {
  device->startStreaming(false);
  device->startStreaming(false);
  EXPECT_EQ(timers.started, 1);
  device->stopStreaming(false);
  EXPECT_EQ(device->sourceUsers(), 1);
  EXPECT_TRUE(device->timerRunning());
  device->stopStreaming(false);
  EXPECT_FALSE(device->timerRunning());
  // One stop too many. Were the count to fall to -1, the next start would only bring it back to 0.
  device->stopStreaming(false);
  EXPECT_EQ(device->sourceUsers(), 0);
  device->startStreaming(false);
  EXPECT_EQ(device->sourceUsers(), 1);
  EXPECT_EQ(timers.running, 1);
}

TEST_F(CameraDeviceTest, OnlyTheOwnersDisconnectionStopsTheSink) {
  device->startStreaming(false);
  startOwnedSink();
  device->clientDisconnected(owner + 1);
  EXPECT_TRUE(device->sinkRunning());
  EXPECT_TRUE(device->sinkClient().has_value());
  device->clientDisconnected(owner);
  EXPECT_FALSE(device->sinkRunning());
  EXPECT_FALSE(device->sinkClient().has_value());
}

TEST_F(CameraDeviceTest, CompletionAfterTheDeviceIsGoneDoesNothing) {
  startOwnedSink();
  timers.fire();
  // Drops the test's reference while a request is open, so its completion is delivered and drained
  // with the device gone.
  device.reset();
  sink.complete(frameOf(0x40));
  EXPECT_NO_FATAL_FAILURE(queue.drain());
}

}  // namespace
}  // namespace tessavue::camera
