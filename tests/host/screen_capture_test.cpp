/*
 * Runs the screen capture pipeline by hand on the test's thread, with fakes in place of the
 * display, the JPEG encoder and the clock. A frame enters through the fake stream, is encoded when
 * the encoding queue is drained, and reaches onJPEG and the preview when the main queue is
 * drained. By leaving a queue undrained, a test holds frames at one stage and sees what replaces,
 * merges or cancels them there. Starts are stepped in the same way: first the display query is
 * answered, then the stream's start. The size rule and the output stage are also tested alone,
 * without the fixture.
 */
#include "app/host/screen_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "common/log.hpp"
#include "common/main_queue.hpp"
#include "tests/host/screen_capture_fakes.hpp"

namespace tessavue {
namespace {

using ::testing::ElementsAre;
using testing::FakeCaptureLog;
using testing::FakeDisplayCapturer;
using testing::FakeDisplayStream;
using testing::FakeJpegEncoder;
using testing::markedFrame;

// Compared whole with what the capture reports, so a change of wording there must be made here as
// well.
const std::string permissionText = "Choose an X11 session at login to share your computer screen.";
const std::string displayText =
    "The main display is unavailable. Reconnect your display and try again.";

// Only the width is limited, so 1280 x 1024 keeps its height although it is taller than 800 or
// 720. Neither side may come out as 0: an empty display gives 1 x 1, and 5000 x 1 gives a height
// of 1.
TEST(CaptureSize, KeepsTheAspectRatioAtMost1280Wide) {
  const struct {
    int wide, high;
    CaptureSize expected;
  } cases[] = {
      {2560, 1600, {1280, 800}},  {1920, 1080, {1280, 720}}, {1366, 768, {1280, 720}},  // 719.6
      {1280, 1024, {1280, 1024}}, {1024, 768, {1024, 768}},  {0, 0, {1, 1}},
      {2560, 1, {1280, 1}},  // 0.5 rounds away from zero
      {5000, 1, {1280, 1}},  // 0.256 would round to nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.wide << "x" << c.high);
    EXPECT_EQ(captureSize(c.wide, c.high), c.expected);
  }
}

// Owns everything the capture is built on and steps it by hand. The helpers drain the main queue
// themselves; a test that calls a stream directly has to drain afterwards to see the result.
class ScreenCaptureTest : public ::testing::Test {
 protected:
  ScreenCaptureTest() {
    auto ownedCapturer = std::make_unique<FakeDisplayCapturer>(log);
    // Taken before ownership moves into the capture, so that tests can still set permission and
    // streamError. The pointer is borrowed and good only as long as the capture keeps its
    // capturer.
    capturer = ownedCapturer.get();
    capture =
        ScreenCapture::create(mainQueue, std::move(ownedCapturer), encoder, encodingQueue, clock);
    // The fake encoder puts the luma of the first pixel in byte 0, and markedFrame fills the luma
    // with the marker, so this byte tells which frame arrived.
    capture->onJPEG = [this](const Bytes& jpeg) { delivered.push_back(jpeg.at(0)); };
  }

  // Walks a copy of liveStreams, because finishing a start can drop its stream, and the stream's
  // destructor erases it from that list. Streams with no start waiting ignore the call.
  ~ScreenCaptureTest() override {
    // Starts left waiting hold their stream; finish them so nothing is leaked.
    for (auto* stream : std::vector(log->liveStreams)) stream->completeStart("test over");
    // The callbacks of those starts write to outcomes and codes, so they have to run here, while
    // the members still exist.
    mainQueue.drain();
  }

  // Starts and remembers the outcome in `outcomes` once the main queue runs.
  void startCapture() {
    capture->start([this](const std::optional<CaptureError>& error) {
      outcomes.push_back(error ? error->localizedDescription() : "started");
      // Only failures add a code, so codes can be shorter than outcomes and the two must not be
      // matched by index.
      if (error) codes.push_back(error->code());
    });
    mainQueue.drain();
  }

  // Answers the oldest waiting query. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void answerDisplay(MainDisplayResult result) {
    ASSERT_FALSE(log->displayQueries.empty());
    // The callback is taken out and its entry erased before it is called, so a query made from
    // inside the callback can be added to the list without disturbing this one.
    auto answer = std::move(log->displayQueries.front());
    log->displayQueries.erase(log->displayQueries.begin());
    answer(std::move(result));
    mainQueue.drain();
  }

  // The newest stream still alive. There must be one, since back() on an empty list is undefined,
  // and the reference ends when the capture drops the stream.
  FakeDisplayStream& stream() { return *log->liveStreams.back(); }

  // Runs a start through to a running stream.
  void startRunning(int wide = 1920, int high = 1080) {
    startCapture();
    // The stream is made only once the display is known, so this answer has to come before
    // completeStart.
    answerDisplay({CaptureDisplay{0, 0, wide, high}, std::nullopt});
    stream().completeStart();
    mainQueue.drain();
    ASSERT_TRUE(capture->isRunning());
  }

  // One frame through every stage.
  void pushFrame(std::uint8_t marker) {
    stream().deliver(markedFrame(marker));
    // This drain also moves the clock on by the encoder's 0.004 s, which counts in the tests that
    // measure time between frames.
    encodingQueue->drain();
    mainQueue.drain();
  }

  // The order of the members matters: mainQueue and encoder are built from clock, so it comes
  // first. Members are destroyed in reverse, so the fixture lets go of capture before the queues,
  // the log and the clock.
  FakeClock clock{500.0};
  ManualMainQueue mainQueue{clock};
  std::shared_ptr<ManualQueue> encodingQueue = std::make_shared<ManualQueue>();
  std::shared_ptr<FakeCaptureLog> log = std::make_shared<FakeCaptureLog>();
  std::shared_ptr<FakeJpegEncoder> encoder = std::make_shared<FakeJpegEncoder>(clock);
  FakeDisplayCapturer* capturer = nullptr;
  std::shared_ptr<ScreenCapture> capture;
  std::vector<std::uint8_t> delivered;  // markers of the JPEGs that reached onJPEG
  std::vector<std::string> outcomes;
  std::vector<CaptureError::Code> codes;
};

TEST_F(ScreenCaptureTest, StartsOneStreamAtThePhoneSize) {
  startCapture();
  EXPECT_TRUE(capture->isStarting());
  startCapture();  // a second start while the first runs returns at once
  answerDisplay({CaptureDisplay{0, 0, 1366, 768}, std::nullopt});
  ASSERT_EQ(log->streamConfigurations.size(), 1u);
  const auto& configuration = log->streamConfigurations[0];
  EXPECT_EQ(configuration.width, 1280);
  EXPECT_EQ(configuration.height, 720);
  EXPECT_DOUBLE_EQ(configuration.minimumFrameInterval, 1.0 / 30.0);
  EXPECT_TRUE(configuration.showsCursor);
  EXPECT_FALSE(capture->isRunning()) << "not before the stream has started";

  stream().completeStart();
  mainQueue.drain();
  EXPECT_TRUE(capture->isRunning());
  EXPECT_FALSE(capture->isStarting());
  // Both callers have been told by now, though only one display query was answered.
  EXPECT_THAT(outcomes, ElementsAre("started", "started"));
  startCapture();
  EXPECT_EQ(log->streamsMade, 1);
  // One query was answered above, so a second one from the overlapping start would still be
  // waiting here, as would one from the start on a running capture.
  EXPECT_EQ(log->displayQueries.size(), 0u);
}

TEST_F(ScreenCaptureTest, WithoutPermissionSetsTheTextAndStartsNothing) {
  // The fake answers both the check and the request for permission with this flag, so asking does
  // not help either.
  capturer->permission = false;
  startCapture();
  EXPECT_THAT(outcomes, ElementsAre(permissionText));
  EXPECT_THAT(codes, ElementsAre(CaptureError::Code::permissionRequired));
  EXPECT_EQ(capture->errorMessage(), permissionText);
  EXPECT_FALSE(capture->isStarting());
  EXPECT_TRUE(log->displayQueries.empty());
}

// All cases run on the same capture, so they also show that a failed start leaves it able to start
// again.
TEST_F(ScreenCaptureTest, FailedStartsTearDownAndReportTheirText) {
  enum class Step { query, display, stream, start };
  const struct {
    const char* name;
    Step step;
    std::string expected;
  } cases[] = {
      {"content query fails", Step::query, "query failed"},
      {"no main display", Step::display, displayText},
      {"stream cannot be made", Step::stream, "no stream"},
      {"capture does not start", Step::start, "start failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes.clear();
    // The case that makes the stream fail leaves its text set; without this reset the next case
    // would get no stream whose start could fail.
    capturer->streamError.reset();
    // The log counts over all cases, so the check compares with the count before this one.
    const int stopsBefore = log->stopRequests;
    startCapture();
    switch (c.step) {
      case Step::query:
        answerDisplay({std::nullopt, std::string("query failed")});
        break;
      case Step::display:
        // Neither a display nor an error: the query worked but found no main display, and the
        // capture supplies its own text.
        answerDisplay({});
        break;
      case Step::stream:
        // Has to be set before the display is answered, because makeStream runs, and throws this
        // text, as a result of that answer.
        capturer->streamError = "no stream";
        answerDisplay({CaptureDisplay{0, 0, 800, 600}, std::nullopt});
        break;
      case Step::start:
        answerDisplay({CaptureDisplay{0, 0, 800, 600}, std::nullopt});
        stream().completeStart("start failed");
        mainQueue.drain();
        EXPECT_EQ(log->stopRequests, stopsBefore + 1) << "the stream is stopped again";
        break;
    }
    EXPECT_THAT(outcomes, ElementsAre(c.expected));
    EXPECT_EQ(capture->errorMessage(), c.expected);
    EXPECT_FALSE(capture->isRunning());
    EXPECT_FALSE(capture->isStarting());
    EXPECT_TRUE(log->liveStreams.empty());
  }
}

TEST_F(ScreenCaptureTest, StopWhileWaitingForTheDisplayCancelsTheStart) {
  capturer->permission = false;
  startCapture();  // leaves the permission text behind
  capturer->permission = true;
  startCapture();
  EXPECT_FALSE(capture->errorMessage());
  bool stopped = false;
  capture->stop([&] { stopped = true; });
  mainQueue.drain();
  EXPECT_TRUE(stopped);
  answerDisplay({CaptureDisplay{0, 0, 800, 600}, std::nullopt});
  // codes already holds permissionRequired from the first start, so only the last entry belongs to
  // the cancelled one.
  EXPECT_EQ(codes.back(), CaptureError::Code::cancelled);
  // The answer to the query still came after the stop, and the start must notice that it was
  // cancelled before it makes a stream.
  EXPECT_EQ(log->streamsMade, 0);
  EXPECT_FALSE(capture->errorMessage()) << "a cancelled start is never shown";
  EXPECT_FALSE(capture->isStarting());
}

TEST_F(ScreenCaptureTest, StopWhileTheStreamStartsStopsTheNewStream) {
  startCapture();
  answerDisplay({CaptureDisplay{0, 0, 800, 600}, std::nullopt});
  FakeDisplayStream* starting = &stream();
  // Keeps stop requests unanswered. The fake holds one stop completion, so the second request
  // replaces the first, and completeStop below answers the one the start is waiting for.
  starting->holdStops = true;
  capture->stop();
  mainQueue.drain();
  EXPECT_EQ(log->stopRequests, 1);
  EXPECT_FALSE(capture->isStarting());

  starting->completeStart();
  mainQueue.drain();
  EXPECT_EQ(log->stopRequests, 2) << "the start stops what it made";
  EXPECT_TRUE(outcomes.empty()) << "the start waits for the stream to stop";
  starting->completeStop();
  mainQueue.drain();
  EXPECT_THAT(codes, ElementsAre(CaptureError::Code::cancelled));
  EXPECT_FALSE(capture->isRunning());
  EXPECT_FALSE(capture->errorMessage());
}

TEST_F(ScreenCaptureTest, EachStageKeepsOnlyTheNewestItem) {
  startRunning();
  // Encoding slower than capture: three raw frames wait, only the newest is encoded.
  stream().deliver(markedFrame(1));
  stream().deliver(markedFrame(2));
  stream().deliver(markedFrame(3));
  EXPECT_EQ(encodingQueue->pending(), 1u) << "one drain however many frames arrive";
  encodingQueue->drain();
  // A busy main queue: a second JPEG replaces the first before delivery.
  stream().deliver(markedFrame(4));
  encodingQueue->drain();
  EXPECT_EQ(mainQueue.drain(), 1u) << "one delivery for both JPEGs";
  EXPECT_THAT(delivered, ElementsAre(4));

  // Traced through: 1 and 2 are replaced as raw frames, 3 and 4 are encoded, and the JPEG of 3 is
  // replaced by that of 4. The fake's JPEG is 1 marker byte and 4 bytes of width, so two make 10
  // bytes, and two encodings of 0.004 s make 0.008 s. The JPEG that was replaced still counts in
  // bytes and time.
  const CaptureStatistics& statistics = capture->statistics();
  EXPECT_EQ(statistics.receivedFrames, 4u);
  EXPECT_EQ(statistics.encodedFrames, 2u);
  EXPECT_EQ(statistics.supersededRawFrames, 2u);
  EXPECT_EQ(statistics.supersededEncodedFrames, 1u);
  EXPECT_EQ(statistics.jpegBytes, 10u);
  EXPECT_NEAR(statistics.totalEncodingSeconds, 0.008, 1e-9);
  EXPECT_NEAR(statistics.maximumEncodingSeconds, 0.004, 1e-9);
  EXPECT_EQ(encoder->lastQuality, 65);
}

// The encoder codes again only the blocks that changed since the frame it coded last: the
// changes of frames replaced while it was busy add up, and a whole frame among them makes all
// blocks count.
TEST_F(ScreenCaptureTest, TheEncoderLearnsEveryBlockThatChangedSinceItsLastFrame) {
  using Rows = std::vector<bool>;
  startRunning();
  const auto complete = CaptureFrameStatus::complete;
  stream().deliver(markedFrame(1), complete, Rows{true, false, false});
  encodingQueue->drain();
  stream().deliver(markedFrame(2), complete, Rows{false, true, false});
  stream().deliver(markedFrame(3), complete, Rows{false, false, true});
  encodingQueue->drain();
  // An empty list stands for a whole frame. Frame 5 has one, so the known changes of 4 before it
  // and 6 after it cannot narrow the result, and the encoder gets an empty list.
  stream().deliver(markedFrame(4), complete, Rows{true, false, false});
  stream().deliver(markedFrame(5), complete, Rows{});
  stream().deliver(markedFrame(6), complete, Rows{false, true, false});
  encodingQueue->drain();
  // All false is not the same as empty: it says that nothing changed, and it must reach the
  // encoder as it is once the whole frame before it has been coded.
  stream().deliver(markedFrame(7), complete, Rows{false, false, false});
  encodingQueue->drain();
  EXPECT_THAT(encoder->changedBlocksSeen,
              ElementsAre(Rows{true, false, false}, Rows{false, true, true}, Rows{},
                          Rows{false, false, false}));
}

// Two changed rectangles of frames replaced before encoding reach the encoder as exactly the
// blocks of both: neither is lost, and the blocks between them are not added.
TEST_F(ScreenCaptureTest, ChangedAreasOfReplacedFramesAddUpBlockByBlock) {
  // 64 x 48 pixels: 4 blocks across, 3 rows of blocks.
  const auto frame = [](std::uint8_t marker) {
    auto image = YUV420Image::blank(64, 48);
    std::fill(image.luma.begin(), image.luma.end(), marker);
    return std::make_shared<const YUV420Image>(std::move(image));
  };
  // Right and bottom are exclusive, and blocks are numbered row by row, 4 to a row. area(3, 1, 4,
  // 3) sets blocks 1 * 4 + 3 = 7 and 2 * 4 + 3 = 11.
  const auto area = [](int left, int top, int right, int bottom) {
    std::vector<bool> blocks(12, false);
    for (int row = top; row < bottom; ++row) {
      for (int column = left; column < right; ++column) blocks[row * 4 + column] = true;
    }
    return blocks;
  };
  startRunning();
  const auto complete = CaptureFrameStatus::complete;
  // Encoded alone, so that its unknown changes are used up and do not swallow those of the next
  // three frames. It is entry 0 of changedBlocksSeen; the merged one is entry 1.
  stream().deliver(frame(1), complete, {});
  encodingQueue->drain();
  stream().deliver(frame(2), complete, area(0, 0, 1, 2));  // the top left
  stream().deliver(frame(3), complete, area(3, 1, 4, 3));  // the bottom right
  stream().deliver(frame(4), complete, area(1, 0, 2, 1));
  encodingQueue->drain();
  std::vector<bool> both = area(0, 0, 1, 2);
  for (const auto& more : {area(3, 1, 4, 3), area(1, 0, 2, 1)}) {
    for (std::size_t block = 0; block < both.size(); ++block)
      both[block] = both[block] || more[block];
  }
  ASSERT_EQ(encoder->changedBlocksSeen.size(), 2u);
  EXPECT_EQ(encoder->changedBlocksSeen[1], both);
  // Blocks 0, 4, 7, 11 and 1. One rectangle around the three areas would have covered all 12.
  EXPECT_EQ(std::count(both.begin(), both.end(), true), 5);
}

// The main queue learns with each frame it takes every block that changed since the frame it took
// before: the changes of frames that failed to encode or were replaced on the way are carried on,
// and a frame whose changes are not known makes that delivery's unknown.
TEST(CaptureOutput, DeliveredFramesCarryEveryChangeSinceTheFrameDeliveredBefore) {
  using Rows = std::vector<bool>;
  FakeClock clock{10.0};
  ManualMainQueue mainQueue{clock};
  ManualQueue encodingQueue;
  auto encoder = std::make_shared<FakeJpegEncoder>(clock);
  std::vector<Rows> delivered;
  auto output = CaptureOutput::create(
      encodingQueue, mainQueue, encoder, clock,
      [&](CapturedFrame frame) { delivered.push_back(std::move(frame.changedBlocks)); }, {});
  // What happens to a frame before the next one comes.
  enum class Then { waits, isEncoded, failsToEncode };
  // In the case with all of these at once, the first frame fails and leaves its block to be
  // carried on, the second is encoded but not taken, the third is replaced before encoding, and
  // the fourth is delivered with the blocks of all: true, true, true.
  const struct {
    const char* name;
    std::vector<std::pair<Rows, Then>> frames;  // then the main queue takes the newest
    Rows expected;
  } cases[] = {
      {"one frame", {{{true, false, false}, Then::isEncoded}}, {true, false, false}},
      {"after a frame that failed to encode",
       {{{false, true, false}, Then::failsToEncode}, {{false, false, true}, Then::isEncoded}},
       {false, true, true}},
      {"replacing an encoded frame the main queue did not take",
       {{{true, false, false}, Then::isEncoded}, {{false, true, false}, Then::isEncoded}},
       {true, true, false}},
      {"replacing a frame before it was encoded",
       {{{false, false, true}, Then::waits}, {{true, false, false}, Then::isEncoded}},
       {true, false, true}},
      {"all of these at once",
       {{{true, false, false}, Then::failsToEncode},
        {{false, true, false}, Then::isEncoded},
        {{false, false, false}, Then::waits},
        {{false, false, true}, Then::isEncoded}},
       {true, true, true}},
      {"unknown changes among them",
       {{{false, false, true}, Then::failsToEncode},
        {{}, Then::isEncoded},
        {{true, false, false}, Then::isEncoded}},
       {}},
      {"known again for the next delivery",
       {{{false, true, false}, Then::isEncoded}},
       {false, true, false}},
      {"nothing changed", {{{false, false, false}, Then::isEncoded}}, {false, false, false}},
  };
  std::uint8_t marker = 0;
  // One output serves all cases in order, so changes left over from one would show up in the next.
  // The case where changes are known again relies on following the one with unknown changes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delivered.clear();
    for (const auto& [changes, then] : c.frames) {
      output->streamDidOutput({CaptureFrameStatus::complete, markedFrame(++marker), changes});
      // Left undrained, so the next frame replaces it in the encoding queue.
      if (then == Then::waits) continue;
      encoder->failNext = then == Then::failsToEncode;
      encodingQueue.drain();
    }
    mainQueue.drain();
    // A single element also checks that the main queue took one frame, however many were encoded.
    EXPECT_THAT(delivered, ElementsAre(c.expected));
  }
  output->stop();
}

// The preview says in which blocks it differs from the preview before it: the changes of every
// frame delivered in between, and nothing known across a new size, unknown changes or a restart.
TEST_F(ScreenCaptureTest, ThePreviewSaysWhichBlocksChangedSinceThePreviewBefore) {
  using Rows = std::vector<bool>;
  // 16 pixels high, a block across per 16 pixels of `width`.
  const auto frame = [](int width, std::uint8_t marker) {
    auto image = YUV420Image::blank(width, 16);
    std::fill(image.luma.begin(), image.luma.end(), marker);
    return std::make_shared<const YUV420Image>(std::move(image));
  };
  enum class Then { nothing, waitForTheTimer, restart };
  // A preview shown too soon is held back, and its changes are kept: frame 3 changes block 1 and
  // is replaced by frame 4, which changes block 2, so the preview of frame 4 reports both. From 48
  // to 64 pixels wide the blocks go from 3 to 4, so the lists cannot be compared and the result is
  // empty.
  const struct {
    const char* name;
    double after;  // seconds after the frame before
    int width;
    Rows changes;
    Then then;
    std::uint8_t shown;  // the marker of the preview afterwards
    Rows expected;       // its changes
  } steps[] = {
      {"the first frame", 0, 48, {false, true, false}, Then::nothing, 1, {}},
      {"a frame a fifth of a second later",
       0.2,
       48,
       {true, false, false},
       Then::nothing,
       2,
       {true, false, false}},
      {"too soon", 0.05, 48, {false, true, false}, Then::nothing, 2, {true, false, false}},
      {"too soon again, then its turn comes",
       0.05,
       48,
       {false, false, true},
       Then::waitForTheTimer,
       4,
       {false, true, true}},
      {"a frame of another size", 0.3, 64, {false, false, false, true}, Then::nothing, 5, {}},
      {"the next of that size",
       0.3,
       64,
       {false, false, true, false},
       Then::nothing,
       6,
       {false, false, true, false}},
      {"too soon",
       0.05,
       64,
       {true, false, false, false},
       Then::nothing,
       6,
       {false, false, true, false}},
      {"changes not known, then its turn comes", 0.05, 64, {}, Then::waitForTheTimer, 8, {}},
      {"known again",
       0.3,
       64,
       {true, false, false, false},
       Then::restart,
       9,
       {true, false, false, false}},
      {"the first frame after a restart",
       0.3,
       64,
       {false, true, false, false},
       Then::nothing,
       10,
       {}},
  };
  startRunning();
  std::uint8_t marker = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::uint64_t before = capture->previewNumber();
    const auto shownBefore = capture->latestImage();
    clock.advance(step.after);
    stream().deliver(frame(step.width, ++marker), CaptureFrameStatus::complete, step.changes);
    encodingQueue->drain();
    mainQueue.drain();
    if (step.then == Then::waitForTheTimer) mainQueue.advance(0.2);
    ASSERT_TRUE(capture->latestImage());
    EXPECT_EQ(capture->latestImage()->luma[0], step.shown);
    EXPECT_EQ(capture->previewChangedBlocks(), step.expected);
    // Compares the image pointers: the number goes up by one when another image is shown and stays
    // when the old one is kept.
    EXPECT_EQ(capture->previewNumber(), before + (capture->latestImage() == shownBefore ? 0 : 1));
    if (step.then == Then::restart) {
      const std::uint64_t shownNumber = capture->previewNumber();
      capture->stop();
      mainQueue.drain();
      EXPECT_FALSE(capture->latestImage());
      EXPECT_GT(capture->previewNumber(), shownNumber) << "nothing shown is a replacement too";
      startRunning();
    }
  }
}

TEST_F(ScreenCaptureTest, OnlyCompleteFramesWithPixelsAreCountedAndEncoded) {
  startRunning();
  const std::optional<CaptureFrameStatus> ignored[] = {
      CaptureFrameStatus::idle,    CaptureFrameStatus::blank,   CaptureFrameStatus::suspended,
      CaptureFrameStatus::started, CaptureFrameStatus::stopped, std::nullopt};
  for (const auto& status : ignored) stream().deliver(markedFrame(1), status);
  stream().deliver(nullptr);
  // Nothing was even queued, so these frames cost no encoding.
  EXPECT_EQ(encodingQueue->drain(), 0u);
  // A frame the encoder cannot handle is dropped without a trace.
  encoder->failNext = true;
  pushFrame(2);
  pushFrame(3);
  EXPECT_THAT(delivered, ElementsAre(3));
  // The frame that failed to encode still counts as received, but not as encoded. The seven turned
  // away above count as neither.
  EXPECT_EQ(capture->statistics().receivedFrames, 2u);
  EXPECT_EQ(capture->statistics().encodedFrames, 1u);
}

TEST_F(ScreenCaptureTest, FramesOfAStoppedOrOlderStartNeverArrive) {
  startRunning();
  FakeDisplayStream* first = &stream();
  first->deliver(markedFrame(1));
  encodingQueue->drain();          // encoded, delivery waiting on the main queue
  first->deliver(markedFrame(2));  // admitted, encoding waiting
  capture->stop();
  // Drained before the main queue, so that a JPEG wrongly made from frame 2 would still have its
  // chance to be delivered and be caught below.
  encodingQueue->drain();
  mainQueue.drain();
  EXPECT_TRUE(delivered.empty());
  EXPECT_FALSE(capture->latestImage());

  startRunning();
  pushFrame(3);
  EXPECT_THAT(delivered, ElementsAre(3));
}

TEST_F(ScreenCaptureTest, StreamFailureEndsCaptureUnlessANewerStartBegan) {
  startRunning();
  pushFrame(1);
  ASSERT_TRUE(capture->latestImage());
  stream().fail("The stream stopped.");
  stream().deliver(markedFrame(2));  // the output has stopped itself
  // The main queue has not run since the failure, so it is the output itself that turns the frame
  // away, not the capture's teardown.
  EXPECT_EQ(encodingQueue->drain(), 0u);
  mainQueue.drain();
  EXPECT_FALSE(capture->isRunning());
  EXPECT_FALSE(capture->latestImage());
  EXPECT_EQ(capture->errorMessage(), "The stream stopped.");
  EXPECT_EQ(log->stopRequests, 0) << "a stream that stopped itself is not stopped again";

  // A failure of a stopped start's stream that arrives once a newer start has begun.
  startCapture();
  answerDisplay({CaptureDisplay{0, 0, 800, 600}, std::nullopt});
  // Its start is left unanswered, and a waiting start holds its stream, so this pointer stays good
  // after the stop.
  FakeDisplayStream* stale = &stream();
  capture->stop();
  // Nothing is drained between the stop, this failure and the new start, so whatever they post
  // runs only once the newer start has begun.
  stale->fail("late");
  startCapture();
  EXPECT_TRUE(capture->isStarting());
  answerDisplay({CaptureDisplay{0, 0, 800, 600}, std::nullopt});
  stream().completeStart();
  mainQueue.drain();
  EXPECT_TRUE(capture->isRunning());
  EXPECT_FALSE(capture->errorMessage());
}

TEST_F(ScreenCaptureTest, PreviewIsReplacedAtMostEveryFifthOfASecond) {
  startRunning();
  pushFrame(1);
  const auto first = capture->latestImage();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->luma[0], 1);
  // With the 0.004 s of its own encoding, frame 2 comes about 0.104 s after the first preview.
  clock.advance(0.1);
  pushFrame(2);
  EXPECT_EQ(capture->latestImage(), first) << "too soon";
  clock.advance(0.1);  // 0.2 s after the first, counting the fake encodings' time
  pushFrame(3);
  EXPECT_EQ(capture->latestImage()->luma[0], 3);
  EXPECT_THAT(delivered, ElementsAre(1, 2, 3)) << "the phone still gets every frame";
  // A preview someone still holds is never written over: the first is still as it was.
  for (std::uint8_t marker = 4; marker < 10; ++marker) {
    clock.advance(0.2);
    pushFrame(marker);
    EXPECT_EQ(capture->latestImage()->luma[0], marker);
  }
  EXPECT_EQ(first->luma[0], 1);
}

TEST_F(ScreenCaptureTest, TheNewestFrameIsShownWhenItsTurnComesOnceTheScreenIsStill) {
  startRunning();
  int changes = 0;
  // Set after the start, so the state changes of starting are not counted.
  capture->onStateChanged = [&] { ++changes; };
  pushFrame(1);
  ASSERT_EQ(capture->latestImage()->luma[0], 1);
  // Two more frames within the fifth of a second, then the screen stays still: no frame follows.
  clock.advance(0.05);
  pushFrame(2);
  clock.advance(0.05);
  pushFrame(3);
  EXPECT_EQ(capture->latestImage()->luma[0], 1) << "too soon";
  // Two pauses of 0.05 s and two encodings of 0.004 s have passed since frame 1 was shown. This
  // step makes about 0.158 s, the next about 0.208 s, which is past the fifth of a second.
  mainQueue.advance(0.05);
  EXPECT_EQ(capture->latestImage()->luma[0], 1) << "still too soon";
  mainQueue.advance(0.05);
  EXPECT_EQ(capture->latestImage()->luma[0], 3) << "the newest frame, when its turn came";
  EXPECT_EQ(changes, 2) << "frame 2 was never shown: frame 3 replaced it while it waited";
  EXPECT_EQ(mainQueue.activeTimers(), 0u);
  mainQueue.advance(1.0);
  EXPECT_EQ(changes, 2) << "nothing more to show";

  // A frame waiting when capture stops is never shown.
  clock.advance(0.25);
  pushFrame(4);
  // Comes only 0.004 s after frame 4 was shown, so it waits on a timer, which the stop has to
  // cancel.
  pushFrame(5);
  ASSERT_EQ(capture->latestImage()->luma[0], 4);
  capture->stop();
  mainQueue.drain();
  mainQueue.advance(1.0);
  EXPECT_FALSE(capture->latestImage());
  EXPECT_EQ(mainQueue.activeTimers(), 0u);
}

TEST_F(ScreenCaptureTest, StatisticsLineComesFiveSecondsAfterTheStart) {
  std::vector<std::string> lines;
  // In place before the start, so a line logged too early would be caught as well.
  setLogSink([&](const LogRecord& record) { lines.push_back(record.text); });
  startRunning();
  stream().deliver(markedFrame(1));
  stream().deliver(markedFrame(2));
  encodingQueue->drain();
  mainQueue.drain();
  clock.advance(4.9);
  pushFrame(3);
  EXPECT_TRUE(lines.empty());
  // 4.9 s, 0.1 s and the encodings bring the clock just past five seconds. The line comes with
  // frame 4 and counts it: 2, 3 and 4 are encoded, and 1 was replaced by 2.
  clock.advance(0.1);
  pushFrame(4);
  // The sink refers to a local vector, so it is taken out before the test ends.
  setLogSink(nullptr);
  EXPECT_THAT(lines, ElementsAre("TessavueCapture encoded=3 meanEncodeMs=4.0 maxEncodeMs=4.0 "
                                 "rawDropped=1 encodedDropped=0"));
  // With no frames encoded the mean is 0, not a division by zero.
  EXPECT_EQ(CaptureStatistics{}.meanEncodeMs(), 0.0);
}

}  // namespace
}  // namespace tessavue
