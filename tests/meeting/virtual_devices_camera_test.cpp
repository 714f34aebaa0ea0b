/*
 * Drives the camera side of VirtualMeetingDevices with a fake camera system, microphone and
 * launcher, and with a clock and main queue that move when the test moves them. A test sets the
 * fake's state first, then calls the devices, then reads the same state: frames go in through
 * sendCamera, which opens the feed when needed, and come out as 1280 x 720 BGRA buffers in the
 * fake's queue. Answers that arrive on other threads take effect once the main queue is drained.
 * The last group of tests checks the pixels, that is, how frames of other shapes are fitted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "app/meeting/virtual_meeting_devices.hpp"
#include "common/clock.hpp"
#include "common/main_queue.hpp"
#include "platform/image_scaler.hpp"
#include "tests/meeting/virtual_devices_fakes.hpp"

namespace tessavue {
namespace {

using testing::FakeCameraState;

constexpr const char* closing = "Reopen Quenby Arc after checking its meeting components.";

BGRAImage solid(int width, int height, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  BGRAImage image = BGRAImage::blank(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = image.row(y) + x * 4;
      pixel[0] = blue;
      pixel[1] = green;
      pixel[2] = red;
      pixel[3] = 0;  // a decoder may leave alpha undefined; the sink gets opaque pixels anyway
    }
  }
  return image;
}

struct Pixel {
  int b, g, r, a;
};

Pixel at(const std::vector<std::uint8_t>& pixels, int x, int y) {
  const std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * 1280 + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Colours may be off by 2, for rounding in the scaler, but alpha must be exactly 255. As solid
// writes alpha 0, a pass also shows that alpha was set and not copied.
bool near(Pixel pixel, int b, int g, int r) {
  return std::abs(pixel.b - b) <= 2 && std::abs(pixel.g - g) <= 2 && std::abs(pixel.r - r) <= 2 &&
         pixel.a == 255;
}

class CameraFeed : public ::testing::Test {
 protected:
  FakeClock clock{1000.0};
  ManualMainQueue mainQueue{clock};
  testing::FakeCameraSystem camera;
  testing::FakeMicrophoneOutput microphone;
  testing::FakeLauncher launcher;
  std::unique_ptr<ImageScaler> scaler = makeImageScaler();
  // Declared after the fakes and the clock because members are built in this order and make()
  // passes them on; on teardown the devices go first.
  std::shared_ptr<VirtualMeetingDevices> devices = make();
  BGRAImage frame = solid(1920, 1080, 10, 20, 30);

  std::shared_ptr<VirtualMeetingDevices> make() {
    return VirtualMeetingDevices::create({camera, microphone, launcher, *scaler, mainQueue, clock});
  }
  FakeCameraState& state() { return camera.state; }
};

TEST_F(CameraFeed, StatusFollowsWhichDevicesWereFound) {
  struct Case {
    bool camera, microphone;
    const char* status;
  } cases[] = {
      {true, true, "Ready: choose Quenby Arc Camera and Quenby Arc Microphone in Zoom."},
      {true, false, "Camera ready. Install the Quenby Arc microphone component."},
      {false, true, "Microphone ready. Activate the Quenby Arc camera component."},
      {false, false,
       "Install the Quenby Arc camera and microphone components to use them in Zoom."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    state().device =
        c.camera ? platform::VirtualCameraDevice{3, 4} : platform::VirtualCameraDevice{};
    microphone.state.device = c.microphone ? 9 : 0;
    auto fresh = make();  // creation looks the devices up once
    EXPECT_EQ(fresh->cameraAvailable(), c.camera);
    EXPECT_EQ(fresh->microphoneAvailable(), c.microphone);
    EXPECT_EQ(fresh->status(), c.status);
  }
  // A device whose sink stream is missing is not a usable camera.
  state().device = {3, 0};
  EXPECT_FALSE(make()->cameraAvailable());
}

TEST_F(CameraFeed, ChangeCallbackRunsOnlyWhenPublishedStateChanges) {
  int changes = 0;
  devices->onChange = [&] { ++changes; };
  devices->refresh();
  EXPECT_EQ(changes, 0);
  microphone.state.device = 5;
  devices->refresh();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(devices->microphoneAvailable());
}

TEST_F(CameraFeed, PacesFramesSixtyMillisecondsApartAndStampsThemOnTheMonotonicClock) {
  // The clock stands at 1,000 s, which is 1,000,000,000,000 ns. The declared duration of 1/15 s is
  // 66.7 ms, a little more than the 60 ms of pacing.
  ASSERT_TRUE(devices->sendCamera(frame, 1));
  ASSERT_EQ(state().enqueued.size(), 1u);
  EXPECT_EQ(state().enqueued[0].presentationTimeNs, 1'000'000'000'000u);
  EXPECT_EQ(state().enqueued[0].durationValue, 1);
  EXPECT_EQ(state().enqueued[0].durationTimescale, 15);

  clock.advance(0.059);
  EXPECT_TRUE(devices->sendCamera(frame, 2));
  EXPECT_EQ(state().enqueued.size(), 1u) << "59 ms after the last one: skipped";

  // Now 61 ms after the first frame but 2 ms after the skipped one: the next frame is sent because
  // a skipped one does not move the pacing. sendCamera returned true for the skipped frame too, as
  // true means that the feed works, not that the frame went out.
  clock.advance(0.002);
  EXPECT_TRUE(devices->sendCamera(frame, 3));
  EXPECT_EQ(state().enqueued.size(), 2u) << "61 ms after the last one: sent";
  EXPECT_EQ(state().opened, 1);
  EXPECT_EQ(state().started, 1);
}

TEST_F(CameraFeed, SkipsWhileTheSinkQueueIsFull) {
  struct Case {
    std::size_t capacity, waiting;
    bool sent;
  } cases[] = {{8, 1, true}, {8, 2, false}, {1, 0, true}, {1, 1, false}, {0, 0, false}};
  // The table fits one rule: send while fewer than min(capacity, 2) frames wait. With capacity 8
  // the limit is 2, with 1 it is 1, and with 0 nothing is sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + " / " + std::to_string(c.waiting));
    devices->stopCamera();
    state().enqueued.clear();
    state().capacity = c.capacity;
    ASSERT_TRUE(devices->sendCamera(frame, 0));  // starts the feed; may already send
    state().enqueued.clear();
    state().count = c.waiting;
    // Far beyond the 60 ms of pacing, so a skip below can only come from the queue.
    clock.advance(1.0);
    EXPECT_TRUE(devices->sendCamera(frame, 0));
    EXPECT_EQ(state().enqueued.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(state().buffersOut, 0u) << "no buffer taken or kept";
  }
}

TEST_F(CameraFeed, SkipsWhenThePoolIsAtItsThreshold) {
  // With 5 buffers held by the component the frame is skipped without an error, with 4 it goes
  // out. The clock does not move between the two calls, so the skipped frame did not start the
  // pacing.
  state().heldByComponent = 5;
  EXPECT_TRUE(devices->sendCamera(frame, 0));
  EXPECT_TRUE(state().enqueued.empty());
  state().heldByComponent = 4;
  EXPECT_TRUE(devices->sendCamera(frame, 0));
  EXPECT_EQ(state().enqueued.size(), 1u);
}

TEST_F(CameraFeed, RefusedEnqueueSkipsWithoutMovingThePacing) {
  state().refuseEnqueue = true;
  EXPECT_TRUE(devices->sendCamera(frame, 0));
  state().refuseEnqueue = false;
  // 1 ms is well inside the 60 ms, so the second frame gets through only because the refused one
  // was not counted as sent. buffersOut then shows that the refused frame's buffer was given back
  // too.
  clock.advance(0.001);
  EXPECT_TRUE(devices->sendCamera(frame, 0));
  EXPECT_EQ(state().enqueued.size(), 1u);
  EXPECT_EQ(state().buffersOut, 0u);
}

TEST_F(CameraFeed, EachFailingStepStopsTheFeedWithItsText) {
  struct Case {
    const char* name;
    void (*arrange)(FakeCameraState&);
    std::string text;
    int startedStreams;
    int stoppedStreams;
  } cases[] = {
      {"no device", [](FakeCameraState& s) { s.device = {}; },
       "Activate Quenby Arc Camera on the computer first.", 0, 0},
      {"open", [](FakeCameraState& s) { s.openStatus = -2; },
       std::string("Open camera feed failed (-2). ") + closing, 0, 0},
      {"no queue", [](FakeCameraState& s) { s.openGivesQueue = false; },
       "Camera feed is unavailable.", 0, 0},
      {"start", [](FakeCameraState& s) { s.startStatus = -111; },
       std::string("Start camera feed failed (-111). ") + closing, 1, 0},
      {"pool", [](FakeCameraState& s) { s.poolStatus = -12; },
       std::string("Allocate camera buffers failed (-12). ") + closing, 1, 1},
      {"no pool", [](FakeCameraState& s) { s.poolGiven = false; },
       "Camera buffers are unavailable.", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    camera.state = FakeCameraState{};
    c.arrange(camera.state);
    auto fresh = make();
    try {
      fresh->startCamera();
      ADD_FAILURE() << "startCamera succeeded";
    } catch (const VirtualMeetingDevices::BridgeError& error) {
      EXPECT_EQ(error.what(), c.text);
    }
    EXPECT_FALSE(fresh->cameraFeedStarted());
    EXPECT_EQ(state().queuesAlive, 0) << "the queue is forgotten";

    // startCamera throws the text, while sendCamera makes the same attempt, returns false and
    // leaves the text in status().
    EXPECT_FALSE(fresh->sendCamera(frame, 0));
    EXPECT_EQ(fresh->status(), c.text);
    // Doubled because startCamera and sendCamera each try once. A start that is refused counts as
    // started but needs no stop; when the buffer pool fails, the stream already runs and has to be
    // stopped.
    EXPECT_EQ(state().started, 2 * c.startedStreams);
    EXPECT_EQ(state().stopped, 2 * c.stoppedStreams);
    EXPECT_TRUE(state().enqueued.empty());
  }
}

TEST_F(CameraFeed, StopClearsTheFeedAndTheNextFrameStartsAfresh) {
  ASSERT_TRUE(devices->sendCamera(frame, 0));
  devices->stopCamera();
  EXPECT_FALSE(devices->cameraFeedStarted());
  EXPECT_EQ(state().stopped, 1);
  EXPECT_EQ(state().queuesAlive, 0);
  // Pacing starts over with the new feed.
  EXPECT_TRUE(devices->sendCamera(frame, 0));
  EXPECT_EQ(state().enqueued.size(), 2u);
  EXPECT_EQ(state().opened, 2);
}

TEST_F(CameraFeed, StopWithoutAFeedOnlyClearsFields) {
  devices->stopCamera();
  devices->stopAll();
  EXPECT_EQ(state().stopped, 0);
  EXPECT_EQ(state().opened, 0);
}

TEST_F(CameraFeed, RefreshAfterTheDeviceVanishedStopsTheFeed) {
  ASSERT_TRUE(devices->sendCamera(frame, 0));
  microphone.state.device = 3;
  state().device = {};
  devices->refresh();
  EXPECT_FALSE(devices->cameraFeedStarted());
  EXPECT_FALSE(devices->cameraAvailable());
  EXPECT_EQ(state().stopped, 1);
  EXPECT_EQ(devices->status(), "Microphone ready. Activate the Quenby Arc camera component.");
  microphone.state.device = 0;
  devices->refresh();
  EXPECT_EQ(devices->status(),
            "Install the Quenby Arc camera and microphone components to use them in Zoom.");

  // A device that comes back under another id is a new feed as well.
  state().device = {11, 12};
  ASSERT_TRUE(devices->sendCamera(frame, 0));
  state().device = {11, 13};
  // Only the second id differs, yet the feed is stopped: a feed belongs to the exact pair of ids
  // it was opened with. The count of 2 is this stop and the one after the device vanished.
  devices->refresh();
  EXPECT_EQ(state().stopped, 2);
}

TEST_F(CameraFeed, RefusesAFrameWithoutPixels) {
  BGRAImage empty;
  EXPECT_FALSE(devices->sendCamera(empty, 0));
  BGRAImage shortBytes = BGRAImage::blank(64, 64);
  // 64 x 64 pixels need 16,384 bytes; with 100, scaling would read past the end. A frame like this
  // gives false, unlike one that is merely skipped.
  shortBytes.bytes.resize(100);
  EXPECT_FALSE(devices->sendCamera(shortBytes, 0));
  EXPECT_TRUE(state().enqueued.empty());
  EXPECT_EQ(state().buffersOut, 0u);
}

TEST_F(CameraFeed, ActivationStartsTheComponentOnceWhileInProgress) {
  devices->activateCameraExtension();
  devices->activateCameraExtension();
  ASSERT_EQ(launcher.launched.size(), 1u);
  EXPECT_EQ(launcher.launched[0], "/opt/tessavue/tessavue-camera");
  EXPECT_EQ(devices->status(), "Activating Quenby Arc Camera…");
  EXPECT_TRUE(devices->activationInProgress());

  devices->refresh();
  EXPECT_EQ(devices->status(), "Activating Quenby Arc Camera…") << "progress stays on screen";

  // The answer comes from another thread and is handled on the main queue.
  launcher.pending(std::nullopt);
  EXPECT_TRUE(devices->activationInProgress());
  mainQueue.drain();
  EXPECT_FALSE(devices->activationInProgress());
  EXPECT_EQ(devices->status(), "Camera ready. Install the Quenby Arc microphone component.");
}

TEST_F(CameraFeed, ActivationOutcomes) {
  launcher.component.reset();
  devices->activateCameraExtension();
  EXPECT_TRUE(launcher.launched.empty());
  EXPECT_EQ(devices->status(),
            "Install the signed Quenby Arc app on this computer before activating its camera.");

  launcher.component = "/opt/tessavue/tessavue-camera";
  devices->activateCameraExtension();
  launcher.pending(std::string("Unit tessavue-camera.service failed."));
  mainQueue.drain();
  EXPECT_EQ(devices->status(), "Camera activation failed: Unit tessavue-camera.service failed.");
  EXPECT_FALSE(devices->activationInProgress());

  // An answer that arrives after the devices are gone reaches nothing.
  devices->activateCameraExtension();
  // Copied out before the reset. Nothing can be expected afterwards but that the calls return: the
  // callback must not reach into the destroyed devices.
  auto pending = launcher.pending;
  devices.reset();
  pending(std::nullopt);
  mainQueue.drain();
}

TEST_F(CameraFeed, AFailedActivationStaysOnScreenUntilTheCameraAppears) {
  int changes = 0;
  devices->onChange = [&changes] { ++changes; };
  state().device = {};
  devices->refresh();
  devices->activateCameraExtension();
  launcher.pending(std::string("start-up failed: the socket folder is not private."));
  mainQueue.drain();
  const std::string failed =
      "Camera activation failed: start-up failed: the socket folder is not private.";
  EXPECT_EQ(devices->status(), failed);
  EXPECT_GE(changes, 2) << "the page hears of the outcome as well as of the start";
  // The periodic refresh (and the page's) keep the reason.
  devices->refresh();
  EXPECT_EQ(devices->status(), failed);
  // Once the camera shows up, its status replaces the reason.
  state().device = {7, 8};
  devices->refresh();
  EXPECT_EQ(devices->status(), "Camera ready. Install the Quenby Arc microphone component.");
  // Losing the camera again shows that the failure was dropped when the camera appeared, and not
  // just hidden: the plain text returns instead of the old reason.
  state().device = {};
  devices->refresh();
  EXPECT_EQ(devices->status(),
            "Install the Quenby Arc camera and microphone components to use them in Zoom.");
}

TEST_F(CameraFeed, AComponentThatAnswersLaterIsLookedUpAtOnce) {
  state().device = {};
  devices->refresh();
  ASSERT_FALSE(devices->cameraAvailable());
  state().device = {7, 8};
  // Reported from the sink client's own thread; no periodic refresh runs here.
  std::thread([this] { camera.onDevicesChanged(); }).join();
  mainQueue.drain();
  EXPECT_TRUE(devices->cameraAvailable());
  // Gone devices no longer reach the main queue.
  auto report = camera.onDevicesChanged;
  devices.reset();
  // Destroying the devices takes their callback back from the camera system. The copy stands for a
  // report already under way at that moment, which must do no harm either.
  EXPECT_FALSE(camera.onDevicesChanged);
  report();
  mainQueue.drain();
}

TEST_F(CameraFeed, AStartTheComponentRefusesLaterEndsTheFeedWithItsText) {
  ASSERT_TRUE(devices->sendCamera(frame, 0));
  // The start seemed to succeed and the refusal comes later, so it is the next sendCamera that
  // finds it. The clock then moves 100 ms, past the pacing, so that the frame is not simply
  // skipped.
  state().answeredStartStatus = -13;
  clock.advance(0.1);
  EXPECT_FALSE(devices->sendCamera(frame, 0));
  EXPECT_EQ(devices->status(), std::string("Start camera feed failed (-13). ") + closing);
  EXPECT_FALSE(devices->cameraFeedStarted());
  EXPECT_EQ(state().queuesAlive, 0);
}

class CameraFitting : public CameraFeed {
 protected:
  // Returns a reference into the fake's list of enqueued frames, so it holds until that list
  // changes; a test sends one frame and then only reads.
  const std::vector<std::uint8_t>& sendOne(const BGRAImage& image) {
    EXPECT_TRUE(devices->sendCamera(image, 0));
    EXPECT_EQ(state().enqueued.size(), 1u);
    return state().enqueued.back().pixels;
  }
};

TEST_F(CameraFitting, LandscapeHdFillsTheWholeBuffer) {
  // 1920 x 1080 times 2/3 is exactly 1280 x 720, so no bars appear. The steps of 5 and 7 end at
  // (1275, 714), which is why the last pixel is checked apart.
  const auto& pixels = sendOne(solid(1920, 1080, 200, 100, 50));
  for (int y = 0; y < 720; y += 7) {
    for (int x = 0; x < 1280; x += 5) {
      ASSERT_TRUE(near(at(pixels, x, y), 200, 100, 50)) << x << "," << y;
    }
  }
  EXPECT_TRUE(near(at(pixels, 1279, 719), 200, 100, 50));
}

TEST_F(CameraFitting, PortraitBecomesACentredPillarBetweenBlackBars) {
  const auto& pixels = sendOne(solid(1080, 1920, 40, 180, 220));
  // 1080 x 1920 scaled by 0.375 is 405 x 720, starting at (1280 - 405) / 2 = 437.
  for (int y = 0; y < 720; y += 9) {
    // The pillar spans columns 437 to 841, as 437 + 405 = 842. The exact start, 437.5, is cut to
    // 437, so the right bar is one column wider, 438 against 437. The bars must be opaque as well.
    EXPECT_TRUE(near(at(pixels, 0, y), 0, 0, 0));
    EXPECT_TRUE(near(at(pixels, 436, y), 0, 0, 0));
    EXPECT_TRUE(near(at(pixels, 437, y), 40, 180, 220));
    EXPECT_TRUE(near(at(pixels, 640, y), 40, 180, 220));
    EXPECT_TRUE(near(at(pixels, 841, y), 40, 180, 220));
    EXPECT_TRUE(near(at(pixels, 842, y), 0, 0, 0));
    EXPECT_TRUE(near(at(pixels, 1279, y), 0, 0, 0));
  }
}

TEST_F(CameraFitting, SmallFrameIsScaledUpByTwo) {
  // Left half red, right half blue, a green 10 x 10 block at (10, 10).
  BGRAImage image = solid(640, 360, 0, 0, 255);
  for (int y = 0; y < 360; ++y) {
    for (int x = 320; x < 640; ++x) {
      std::memcpy(image.row(y) + x * 4, "\xff\x00\x00\x00", 4);
    }
  }
  for (int y = 10; y < 20; ++y) {
    for (int x = 10; x < 20; ++x) std::memcpy(image.row(y) + x * 4, "\x00\xff\x00\x00", 4);
  }
  const auto& pixels = sendOne(image);
  // The points keep a distance from each edge, since scaling up may blend neighbours: 630 and 650
  // lie 10 pixels either side of the seam at 640.
  EXPECT_TRUE(near(at(pixels, 0, 0), 0, 0, 255));
  EXPECT_TRUE(near(at(pixels, 630, 400), 0, 0, 255));
  EXPECT_TRUE(near(at(pixels, 650, 400), 255, 0, 0));
  EXPECT_TRUE(near(at(pixels, 1279, 719), 255, 0, 0));
  // The block now covers (20, 20) to (40, 40).
  EXPECT_TRUE(near(at(pixels, 22, 22), 0, 255, 0));
  EXPECT_TRUE(near(at(pixels, 37, 37), 0, 255, 0));
  EXPECT_TRUE(near(at(pixels, 43, 30), 0, 0, 255));
  EXPECT_TRUE(near(at(pixels, 30, 17), 0, 0, 255));
}

TEST_F(CameraFitting, ExactSizeIsCopiedWithOpaqueAlpha) {
  // No scaling is needed here, but the input's alpha is still 0, so a bare copy of the rows would
  // fail near().
  const auto& pixels = sendOne(solid(1280, 720, 1, 2, 3));
  EXPECT_TRUE(near(at(pixels, 0, 0), 1, 2, 3));
  EXPECT_TRUE(near(at(pixels, 1279, 719), 1, 2, 3));
}

}  // namespace
}  // namespace tessavue
