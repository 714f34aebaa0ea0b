#pragma once

// A display capturer and a JPEG encoder that do only what the test tells them, on the test's
// thread, so the capture pipeline runs without a display.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/big_endian.hpp"
#include "common/clock.hpp"
#include "platform/display_capturer.hpp"
#include "platform/jpeg_encoder.hpp"

namespace tessavue::testing {

class FakeDisplayStream;

// What the fake capturer and its streams have seen; outlives them so the test can look after the
// capture has dropped them.
struct FakeCaptureLog {
  std::vector<std::function<void(MainDisplayResult)>> displayQueries;
  std::vector<DisplayStreamConfiguration> streamConfigurations;
  std::vector<FakeDisplayStream*> liveStreams;  // in creation order; removed when dropped
  int streamsMade = 0;
  int stopRequests = 0;
};

class FakeDisplayStream final : public DisplayStream {
 public:
  FakeDisplayStream(std::shared_ptr<FakeCaptureLog> log, std::weak_ptr<DisplayStreamOutput> output)
      : log(std::move(log)), output(std::move(output)) {
    this->log->liveStreams.push_back(this);
  }
  ~FakeDisplayStream() override { std::erase(log->liveStreams, this); }

  void startCapture(CaptureCompletion done) override { pendingStart = std::move(done); }
  void stopCapture(CaptureCompletion done) override {
    ++log->stopRequests;
    stopped = true;
    // Answers at once unless told to make the caller wait.
    if (holdStops) {
      pendingStop = std::move(done);
    } else if (done) {
      done(std::nullopt);
    }
  }

  // Finishes the waiting start with `error` (nothing: success).
  void completeStart(const std::optional<std::string>& error = std::nullopt) {
    auto done = std::exchange(pendingStart, nullptr);
    if (done) done(error);
  }
  void completeStop() {
    auto done = std::exchange(pendingStop, nullptr);
    if (done) done(std::nullopt);
  }

  // A frame from the capturer's queue (the test's thread stands in for it).
  void deliver(std::shared_ptr<const YUV420Image> image,
               std::optional<CaptureFrameStatus> status = CaptureFrameStatus::complete,
               std::vector<bool> changedBlocks = {}) {
    if (auto receiver = output.lock()) {
      receiver->streamDidOutput({status, std::move(image), std::move(changedBlocks)});
    }
  }
  void fail(const std::string& description) {
    if (auto receiver = output.lock()) receiver->streamDidStop(description);
  }

  bool startPending() const { return static_cast<bool>(pendingStart); }
  bool stopped = false;
  bool holdStops = false;

 private:
  std::shared_ptr<FakeCaptureLog> log;
  std::weak_ptr<DisplayStreamOutput> output;
  CaptureCompletion pendingStart;
  CaptureCompletion pendingStop;
};

class FakeDisplayCapturer final : public DisplayCapturer {
 public:
  explicit FakeDisplayCapturer(std::shared_ptr<FakeCaptureLog> log) : log(std::move(log)) {}

  bool hasPermission() override { return permission; }
  bool requestPermission() override { return permission; }
  void findMainDisplay(std::function<void(MainDisplayResult)> done) override {
    log->displayQueries.push_back(std::move(done));
  }
  std::unique_ptr<DisplayStream> makeStream(const CaptureDisplay&,
                                            const DisplayStreamConfiguration& configuration,
                                            std::weak_ptr<DisplayStreamOutput> output) override {
    if (streamError) throw DisplayCaptureError(*streamError);
    ++log->streamsMade;
    log->streamConfigurations.push_back(configuration);
    return std::make_unique<FakeDisplayStream>(log, std::move(output));
  }

  bool permission = true;
  std::optional<std::string> streamError;

 private:
  std::shared_ptr<FakeCaptureLog> log;
};

// "Encodes" an image as its first pixel's blue byte (its luma, for planes) followed by its width;
// each encoding takes `secondsPerFrame` on the fake clock. `failNext` makes the next encoding
// fail. The rows said to have changed are kept for each encoding of planes.
class FakeJpegEncoder final : public JpegEncoder {
 public:
  explicit FakeJpegEncoder(FakeClock& clock) : clock(clock) {}

  std::optional<Bytes> encode(const BGRAImageView& image, int quality) override {
    lastQuality = quality;
    clock.advance(secondsPerFrame);
    if (std::exchange(failNext, false)) return std::nullopt;
    return concatenate(Bytes{image.data[0]},
                       encodeBigEndianUInt32(static_cast<std::uint32_t>(image.width)));
  }

  std::optional<Bytes> encodePlanes(const YUV420Image& image, int quality,
                                    const std::vector<bool>& changedBlocks) override {
    lastQuality = quality;
    changedBlocksSeen.push_back(changedBlocks);
    clock.advance(secondsPerFrame);
    if (std::exchange(failNext, false)) return std::nullopt;
    return concatenate(Bytes{image.luma[0]},
                       encodeBigEndianUInt32(static_cast<std::uint32_t>(image.width)));
  }

  double secondsPerFrame = 0.004;
  bool failNext = false;
  std::vector<std::vector<bool>> changedBlocksSeen;
  int lastQuality = 0;

 private:
  FakeClock& clock;
};

// A grey 4×2 frame whose pixels all carry `marker` as their luma (and so as every colour byte).
inline std::shared_ptr<const YUV420Image> markedFrame(std::uint8_t marker) {
  auto image = YUV420Image::blank(4, 2);
  std::fill(image.luma.begin(), image.luma.end(), marker);
  return std::make_shared<const YUV420Image>(std::move(image));
}

}  // namespace tessavue::testing
