// The desktop's sound for the phone: packet cutting and the timestamp rule on buffers made here,
// the capture's start, stop and failure on a fake backend, and the whole path on a private
// PulseAudio server that the test starts: a tone played into the default sink arrives as 20 ms
// packets with the tone's level.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "app/meeting/meeting_audio_output.hpp"
#include "app/meeting/meeting_system_audio_capture.hpp"
#include "app/session/wire_error.hpp"
#include "tests/meeting/sine_tone.hpp"
#include "tests/support/pulse_audio_server.hpp"

namespace tessavue {
namespace {

// One call of onPCM as the tests keep it: interleaved s16 stereo, so 4 bytes a frame, and the time
// of its first frame in microseconds. A full packet is 960 frames, 3,840 bytes.
struct Packet {
  Bytes pcm;
  std::uint64_t timestamp;
};

// Stereo s16 frames whose left sample counts up from `first`, so packets can be traced back.
CapturedAudio counting(std::int64_t frames, double time, std::int16_t first = 0,
                       double rate = 48000) {
  CapturedAudio audio;
  audio.format = {AudioSampleType::s16, rate, 2};
  audio.frames = frames;
  audio.presentationTime = time;
  for (std::int64_t i = 0; i < frames; ++i) {
    // The cast wraps modulo 65,536: frame 33,600 of a run from 0 carries -31,936. Expectations on
    // long runs must use the same cast.
    const auto value = static_cast<std::int16_t>(first + i);
    for (int channel = 0; channel < 2; ++channel) {
      std::uint8_t bytes[2];
      std::memcpy(bytes, &value, 2);
      audio.samples.insert(audio.samples.end(), bytes, bytes + 2);
    }
  }
  return audio;
}

std::int16_t firstSample(const Bytes& pcm) {
  std::int16_t value = 0;
  std::memcpy(&value, pcm.data(), 2);
  return value;
}

// Calls the receiver directly on the test's thread. Packets are there as soon as handleAudio
// returns, so the vector needs no lock.
class AudioOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    output = std::make_shared<MeetingAudioOutput>();
    output->onPCM = [this](Bytes pcm, std::uint64_t timestamp) {
      packets.push_back({std::move(pcm), timestamp});
    };
  }
  std::shared_ptr<MeetingAudioOutput> output;
  std::vector<Packet> packets;
};

TEST_F(AudioOutputTest, FirstPacketCarriesTheFirstBuffersTime) {
  // 480 frames are 10 ms, half a packet, so nothing comes out before the second buffer. The first
  // time is 1,234,567.8 µs; the expected 1,234,567 shows that the fraction is cut off, not
  // rounded.
  output->handleAudio(counting(480, 1.2345678));
  EXPECT_TRUE(packets.empty());
  output->handleAudio(counting(480, 1.2345678 + 0.01, 480));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].pcm.size(), 3840u);
  EXPECT_EQ(packets[0].timestamp, 1'234'567u);
  EXPECT_EQ(firstSample(packets[0].pcm), 0);
}

TEST_F(AudioOutputTest, ContinuousSoundAdvancesExactly20000PerPacket) {
  // Three seconds in buffers of 441 frames at 48 kHz: boundaries never meet packet boundaries.
  const double origin = 7.0;
  // Each buffer's time comes from the frame total, not from adding 441 / 48,000 again and again,
  // so no rounding error builds up that could look like a gap.
  std::int64_t frames = 0;
  while (frames < 3 * 48000) {
    output->handleAudio(counting(441, origin + static_cast<double>(frames) / 48000,
                                 static_cast<std::int16_t>(frames)));
    frames += 441;
  }
  // The loop ends after 327 buffers, 144,207 frames: 150 packets come out and 207 frames stay
  // pending, which the integer division leaves out.
  ASSERT_EQ(packets.size(), static_cast<std::size_t>(frames / 960));
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].pcm.size(), 3840u);
    ASSERT_EQ(packets[i].timestamp, 7'000'000u + i * 20'000u) << i;
    EXPECT_EQ(firstSample(packets[i].pcm), static_cast<std::int16_t>(i * 960))
        << "a 48 kHz stereo source passes one for one";
  }
}

TEST_F(AudioOutputTest, ALateBufferRestartsAfterSendingThePartialPacket) {
  // This covers 2.000 to 2.010 s and leaves half a packet pending. Joining the next buffer to it
  // would stamp those frames 1 ms early, so the 480 frames go out alone and 2.011 s becomes the
  // new origin.
  output->handleAudio(counting(480, 2.0));
  output->handleAudio(counting(480, 2.011, 480));  // 1 ms late: 48 frames of gap
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].pcm.size(), 480u * 4);
  EXPECT_EQ(packets[0].timestamp, 2'000'000u);
  output->handleAudio(counting(480, 2.011 + 0.01, 960));
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].pcm.size(), 3840u);
  EXPECT_EQ(packets[1].timestamp, 2'011'000u);
  EXPECT_EQ(firstSample(packets[1].pcm), 480);
}

TEST_F(AudioOutputTest, OverlapsAreSkippedAndOldBuffersIgnored) {
  output->handleAudio(counting(480, 3.0));
  // Overlaps the first by 10 frames; its first 10 frames repeat what was taken.
  output->handleAudio(counting(490, 3.01 - 10.0 / 48000, 470));
  output->handleAudio(counting(100, 3.0));  // wholly before what was taken
  output->handleAudio(counting(480, 3.02, 960));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].timestamp, 3'000'000u);
  // Each left sample must equal its frame number. A repeated overlap would show at frame 480 as
  // 470, and a skip of too many frames as a number above 480.
  for (std::size_t frame = 0; frame < 960; ++frame) {
    std::int16_t left = 0;
    std::memcpy(&left, packets[0].pcm.data() + frame * 4, 2);
    ASSERT_EQ(left, static_cast<std::int16_t>(frame)) << frame;
  }
}

TEST_F(AudioOutputTest, ANewSourceRateRestartsTheConverter) {
  // 44.1 kHz: 441 frames every 10 ms.
  for (int i = 0; i < 10; ++i) output->handleAudio(counting(441, 5.0 + i * 0.01, 0, 44100));
  // Ten buffers are 100 ms, five packets if the converter holds nothing back. The check asks for
  // four, so it may still keep some frames inside.
  const std::size_t converted = packets.size();
  ASSERT_GE(converted, 4u);
  for (std::size_t i = 0; i < converted; ++i) {
    EXPECT_EQ(packets[i].pcm.size(), 3840u);
    EXPECT_EQ(packets[i].timestamp, 5'000'000u + i * 20'000u);
  }
  // 5.1 s is where the 44.1 kHz sound ended, so the changed rate, not a gap in time, causes the
  // restart seen here.
  output->handleAudio(counting(960, 5.1));
  ASSERT_GE(packets.size(), converted + 1);
  const Packet& last = packets.back();
  EXPECT_EQ(last.pcm.size(), 3840u);
  EXPECT_EQ(last.timestamp, 5'100'000u) << "a new time origin at the 48 kHz buffer";
  if (packets.size() == converted + 2) {
    EXPECT_LT(packets[converted].pcm.size(), 3840u) << "the 44.1 kHz remainder goes first";
  }
}

TEST_F(AudioOutputTest, BuffersOutsideTheAcceptedRangesAreIgnored) {
  struct Case {
    const char* name;
    CapturedAudio audio;
  };
  // Each case breaks a single rule. The time 18,446,744,073,709.6 s lies just past 2^64 µs
  // (18,446,744,073,709.551616 s), so a 64-bit timestamp could not hold it.
  std::vector<Case> cases{
      {"4,801 frames", counting(4801, 1.0)},
      {"7,999 Hz", counting(960, 1.0, 0, 7999)},
      {"192,001 Hz", counting(960, 1.0, 0, 192001)},
      {"negative time", counting(960, -0.5)},
      {"time not finite", counting(960, std::numeric_limits<double>::quiet_NaN())},
      {"end beyond 64-bit microseconds", counting(960, 18'446'744'073'709.6)},
      {"no frames", counting(0, 1.0)},
  };
  CapturedAudio nine = counting(960, 1.0);
  nine.format.channels = 9;
  nine.samples.resize(960 * 18);
  cases.push_back({"nine channels", nine});
  CapturedAudio shortData = counting(960, 1.0);
  // 960 stereo frames claim 3,840 bytes but 100 are there; a receiver that went by the frame count
  // would read past the end.
  shortData.samples.resize(100);
  cases.push_back({"fewer bytes than frames", shortData});
  for (const auto& c : cases) {
    output->handleAudio(c.audio);
    EXPECT_TRUE(packets.empty()) << c.name;
  }
  output->handleAudio(counting(960, 1.0));
  EXPECT_EQ(packets.size(), 1u) << "nothing of the ignored buffers was kept";
}

TEST_F(AudioOutputTest, AnInactiveReceiverEmitsNothingAndKeepsNothing) {
  // Leaves half a packet pending. The buffer at 1.01 s follows on without a gap and would complete
  // it if deactivate had not ended the intake.
  output->handleAudio(counting(480, 1.0));
  output->deactivate();
  output->handleAudio(counting(960, 1.01));
  EXPECT_TRUE(packets.empty());
  std::vector<std::string> failures;
  output->onFailure = [&](const std::string& text) { failures.push_back(text); };
  output->handleStop();
  EXPECT_TRUE(failures.empty()) << "a stopped capture does not fail";
}

TEST_F(AudioOutputTest, AStreamStoppingByItselfFailsOnce) {
  std::vector<std::string> failures;
  output->onFailure = [&](const std::string& text) { failures.push_back(text); };
  output->handleStop();
  output->handleStop();
  EXPECT_EQ(failures,
            std::vector<std::string>{
                "Computer sound sharing stopped. Check that the sound server is running."});
  EXPECT_FALSE(output->isActive());
}

// A backend that plays back what the test tells it.
struct FakeCaptureState {
  int starts = 0;
  int stops = 0;
  std::optional<SystemAudioError::Kind> failStart;
  SystemAudioCapture::AudioHandler onAudio;
  SystemAudioCapture::StopHandler onStopped;
};

// Writes to state owned by the test, so counts run on over all backends the factory makes, and a
// handler can still be called after its backend is gone. The state must outlive the backend.
class FakeCapture final : public SystemAudioCapture {
 public:
  explicit FakeCapture(FakeCaptureState& state) : state(state) {}
  void start(AudioHandler audio, StopHandler stopped) override {
    ++state.starts;
    if (state.failStart) throw SystemAudioError(*state.failStart, "refused");
    state.onAudio = std::move(audio);
    state.onStopped = std::move(stopped);
  }
  // Does not call onStopped: that handler stands for a stream that ends by itself, and a requested
  // stop must not look like one.
  void stop() override { ++state.stops; }

 private:
  FakeCaptureState& state;
};

class SystemAudioCaptureTest : public ::testing::Test {
 protected:
  std::shared_ptr<MeetingSystemAudioCapture> make() {
    // Both lambdas read the fixture when they are called, so a test can change granted or
    // failStart between two starts of the same capture.
    auto capture = MeetingSystemAudioCapture::create(
        mainQueue, [this] { return granted; },
        [this] { return std::make_unique<FakeCapture>(state); });
    capture->onFailure = [this](const std::string& text) { failures.push_back(text); };
    return capture;
  }
  ManualQueue mainQueue;
  bool granted = true;
  FakeCaptureState state;
  std::vector<std::string> failures;
};

std::string errorOf(MeetingSystemAudioCapture& capture) {
  try {
    capture.start();
  } catch (const WireError& error) {
    return error.what();
  }
  return {};
}

TEST_F(SystemAudioCaptureTest, RefusalsLeaveTheCaptureIdle) {
  auto capture = make();
  granted = false;
  EXPECT_EQ(errorOf(*capture),
            "Sharing computer sound needs PulseAudio or PipeWire with a default output.");
  EXPECT_EQ(state.starts, 0);
  granted = true;
  state.failStart = SystemAudioError::Kind::refusedSink;
  EXPECT_EQ(errorOf(*capture),
            "Computer sound can\u2019t be shared while the sound output is the phone microphone.");
  EXPECT_FALSE(capture->isRunning());
  state.failStart = SystemAudioError::Kind::failed;
  // Unlike refusedSink, which becomes a WireError with a text for the user, this kind reaches the
  // caller as the SystemAudioError itself.
  EXPECT_THROW(capture->start(), SystemAudioError);
  EXPECT_FALSE(capture->isRunning());
  state.failStart.reset();
  capture->start();
  EXPECT_TRUE(capture->isRunning());
  capture->start();
  EXPECT_EQ(state.starts, 3) << "a start while running does nothing";
}

TEST_F(SystemAudioCaptureTest, AStreamStoppingByItselfTearsDownThenReports) {
  auto capture = make();
  capture->start();
  state.onStopped();
  EXPECT_TRUE(failures.empty()) << "reported on the main queue";
  mainQueue.drain();
  EXPECT_FALSE(capture->isRunning());
  EXPECT_EQ(failures,
            std::vector<std::string>{
                "Computer sound sharing stopped. Check that the sound server is running."});
  EXPECT_EQ(state.stops, 0) << "a stream that ended is not stopped again";
}

TEST_F(SystemAudioCaptureTest, AnOldStartsFailureDoesNotTouchANewerCapture) {
  auto capture = make();
  capture->start();
  // Copied before the restart, because the second start overwrites state.onStopped. The copy
  // imitates a late report from the first stream; it must be matched to its own start, or it would
  // tear down the new capture.
  auto oldStopped = state.onStopped;
  capture->stop();
  capture->start();
  oldStopped();
  mainQueue.drain();
  EXPECT_TRUE(capture->isRunning());
  EXPECT_TRUE(failures.empty());
}

TEST_F(SystemAudioCaptureTest, StopReturnsOnlyOnceThePacketBeingHandedOnIsDelivered) {
  auto capture = make();
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> delivered = false;
  std::atomic<int> calls = 0;
  // Holds the first packet until release is set. Later packets return at once, as a second
  // set_value on entered would throw. The future is shared because std::function needs a copyable
  // callable and a plain std::future can only be moved.
  capture->onPCM = [&, go = release.get_future().share()](Bytes, std::uint64_t) {
    if (calls++ != 0) return;
    entered.set_value();
    go.wait();
    delivered = true;
  };
  capture->start();
  // These calls have to return while the handler is still blocked. Were packets delivered on the
  // calling thread, the first would wait for ever, since release is set further down.
  state.onAudio(counting(960, 1.0));
  state.onAudio(counting(960, 1.02, 960));
  if (entered.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    release.set_value();
    FAIL() << "no packet came out";
  }
  // The handler is held until stop has had every chance to return without waiting for it.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
  });
  capture->stop();
  EXPECT_TRUE(delivered) << "stop returned while the receiver was still handing on a packet";
  releaser.join();
}

// A main queue that the sound thread may post to while the test waits for the work.
class WaitingQueue final : public TaskQueue {
 public:
  void post(std::function<void()> work) override {
    std::lock_guard guard(mutex);
    items.push_back(std::move(work));
    posted.notify_all();
  }
  // Waits for one item and runs it on the calling thread.
  bool runNext(std::chrono::seconds timeout) {
    // The item is moved out under the lock but run after it is released, so the work may post
    // again without deadlocking on the mutex.
    std::function<void()> work;
    {
      std::unique_lock guard(mutex);
      // With a timeout of zero this is a plain test for an empty queue, which is how a caller
      // checks that nothing was posted.
      if (!posted.wait_for(guard, timeout, [this] { return !items.empty(); })) return false;
      work = std::move(items.front());
      items.erase(items.begin());
    }
    work();
    return true;
  }

 private:
  std::mutex mutex;
  std::condition_variable posted;
  std::vector<std::function<void()>> items;
};

// The process's own environment points libpulse at the private server.
void useServer(const testing::PulseAudioServer& server) {
  for (const auto& entry : server.clientEnvironment()) {
    const auto equals = entry.find('=');
    // The 1 overwrites: each test starts a server of its own, and the variables an earlier test
    // set are still in this process.
    setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
}

// The packets a capture delivers on its own thread, kept for the test to wait on and read.
struct ReceivedPackets {
  // Must be made before start, so that no packet is missed. The handler points to this object,
  // which therefore has to stay alive until the capture has stopped.
  explicit ReceivedPackets(MeetingSystemAudioCapture& capture) {
    capture.onPCM = [this](Bytes pcm, std::uint64_t timestamp) {
      std::lock_guard guard(mutex);
      packets.push_back({std::move(pcm), timestamp});
      arrived.notify_all();
    };
  }
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Packet> packets;
};

TEST(SystemAudioPulseTest, AToneArrivesAsTwentyMillisecondPackets) {
  auto server = testing::PulseAudioServer::start();
  ASSERT_TRUE(server) << "pulseaudio did not start";
  useServer(*server);
  EXPECT_TRUE(systemAudioRecordingAvailable());

  ManualQueue mainQueue;
  auto capture = MeetingSystemAudioCapture::create(mainQueue);
  ReceivedPackets received(*capture);
  capture->start();
  ASSERT_TRUE(capture->isRunning());

  constexpr double amplitude = 0.5;
  auto player = server->launch({"pacat", "--playback", "--raw", "--format=s16le", "--rate=48000",
                                "--channels=2", "--device=" + server->sinkName()},
                               testing::sineTone(2.0, 440, amplitude));
  ASSERT_TRUE(player);
  // A sine has a root mean square of its peak divided by √2: 0.5 gives about 11,585, and 90 % of
  // that is about 10,426. Silence, or a packet only half filled by the tone (71 %), stays below
  // and is not counted.
  const double expectedLevel = amplitude * 32767 / std::sqrt(2.0);
  // Reads the packets without locking, so the caller must hold received.mutex; wait_for holds it
  // whenever it calls the predicate.
  const auto loud = [&] {
    std::size_t count = 0;
    for (const auto& packet : received.packets)
      count += testing::rmsLevel(packet.pcm) > expectedLevel * 0.9;
    return count;
  };
  {
    std::unique_lock guard(received.mutex);
    received.arrived.wait_for(guard, std::chrono::seconds(20), [&] { return loud() >= 40; });
  }
  // Called with the mutex free: stop waits for a packet that is being delivered, and its handler
  // needs the mutex, so holding it would deadlock.
  capture->stop();
  player->stop();

  std::lock_guard guard(received.mutex);
  ASSERT_GE(loud(), 40u) << "the tone did not come through";
  for (std::size_t i = 0; i < received.packets.size(); ++i) {
    EXPECT_EQ(received.packets[i].pcm.size(), 3840u) << i;
    if (i > 0) {
      // The subtraction is unsigned, so a timestamp that went backwards becomes a huge number and
      // fails as well.
      EXPECT_EQ(received.packets[i].timestamp - received.packets[i - 1].timestamp, 20'000u) << i;
    }
    if (testing::rmsLevel(received.packets[i].pcm) > expectedLevel * 0.9) {
      // 20 ms hold 8.8 periods of 440 Hz, not a whole number, so the level shifts by up to about 1
      // % with the phase; 5 % leaves room for that.
      EXPECT_NEAR(testing::rmsLevel(received.packets[i].pcm), expectedLevel, expectedLevel * 0.05)
          << i;
    }
  }
}

TEST(SystemAudioPulseTest, TheSoundFollowsTheDefaultOutput) {
  auto server = testing::PulseAudioServer::start();
  ASSERT_TRUE(server) << "pulseaudio did not start";
  useServer(*server);
  WaitingQueue mainQueue;
  auto capture = MeetingSystemAudioCapture::create(mainQueue);
  ReceivedPackets received(*capture);
  std::vector<std::string> failures;
  capture->onFailure = [&](const std::string& text) { failures.push_back(text); };
  capture->start();
  ASSERT_TRUE(capture->isRunning());

  // Each output plays a tone of its own all along, with the short latency a desktop's players ask
  // for, so the recording never idles and its level tells which outputs it hears.
  testing::TemporaryFolder folder;
  const auto play = [&](const std::string& sink, double frequency, double amplitude) {
    const std::string path = folder.path() + "/" + sink + ".raw";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // pacat opens it.
    std::ofstream(path, std::ios::binary) << testing::sineTone(30.0, frequency, amplitude);
    return server->launch({"pacat", "--playback", "--raw", "--format=s16le", "--rate=48000",
                           "--channels=2", "--latency-msec=20", "--device=" + sink, path});
  };
  const auto levelOf = [](double amplitude) { return amplitude * 32767 / std::sqrt(2.0); };
  // Waits until `wanted` more packets are at least as loud as `level`.
  const auto hear = [&](double level, std::size_t wanted) {
    std::unique_lock guard(received.mutex);
    // Counts from the packets already delivered, so sound heard before the call, such as that of
    // the previous output, does not count towards wanted.
    const std::size_t from = received.packets.size();
    return received.arrived.wait_for(guard, std::chrono::seconds(20), [&] {
      std::size_t count = 0;
      for (std::size_t i = from; i < received.packets.size(); ++i) {
        count += testing::rmsLevel(received.packets[i].pcm) >= level;
      }
      return count >= wanted;
    });
  };
  const auto playing = [&](std::size_t players) {
    // Up to 100 tries 50 ms apart, while pactl lists one line for each playing stream. A started
    // pacat needs time to connect, so its launch alone proves nothing.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (server->run(
              {"sh", "-c",
               "test \"$(pactl list short sink-inputs | wc -l)\" = " + std::to_string(players)})) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };

  auto firstPlayer = play(server->sinkName(), 440, 0.2);
  ASSERT_TRUE(firstPlayer);
  ASSERT_TRUE(hear(levelOf(0.2) * 0.9, 10)) << "no tone from the first output";
  // A second output, at another rate, becomes the default, as plugging in a headset does; its
  // tone alone is louder than the first output's can ever be.
  const std::string indexPath = folder.path() + "/index";
  ASSERT_TRUE(server->run({"sh", "-c",
                           "pactl load-module module-null-sink sink_name=headset rate=44100 "
                           "channels=2 > " +
                               indexPath}));
  auto headsetPlayer = play("headset", 660, 0.5);
  ASSERT_TRUE(headsetPlayer);
  ASSERT_TRUE(playing(2));
  ASSERT_TRUE(server->run({"pactl", "set-default-sink", "headset"}));
  // The threshold is about 10,426 and the first output's tone reaches about 4,634, so only the
  // headset's tone can satisfy this.
  EXPECT_TRUE(hear(levelOf(0.5) * 0.9, 20)) << "the new default output is not heard";
  // The headset goes away: the default falls back, and so does the recording.
  ASSERT_TRUE(server->run({"sh", "-c", "pactl unload-module \"$(cat " + indexPath + ")\""}));
  EXPECT_TRUE(hear(levelOf(0.2) * 0.9, 20)) << "the output left after unplugging is not heard";
  capture->stop();
  firstPlayer->stop();
  headsetPlayer->stop();
  EXPECT_FALSE(mainQueue.runNext(std::chrono::seconds(0))) << "a switch was reported as a failure";
  EXPECT_TRUE(failures.empty());

  // One clock throughout: never backwards or overlapping, and no hole of more than a few packets.
  std::lock_guard guard(received.mutex);
  for (std::size_t i = 1; i < received.packets.size(); ++i) {
    // Works in frames of 4 bytes: 3,840 bytes are 960 frames, or 20,000 µs. A break in the sound
    // can send a shorter packet, so the length has to come from the data: 480 frames last 10,000
    // µs.
    const std::uint64_t previousEnd = received.packets[i - 1].timestamp +
                                      received.packets[i - 1].pcm.size() / 4 * 1'000'000 / 48'000;
    // The 1 µs allows for times cut to whole microseconds. The upper bound allows a hole of
    // 100,000 µs, five full packets.
    EXPECT_GE(received.packets[i].timestamp + 1, previousEnd) << i;
    EXPECT_LE(received.packets[i].timestamp, previousEnd + 100'000) << i;
  }
}

TEST(SystemAudioPulseTest, AServerThatGoesAwayEndsTheCapture) {
  auto server = testing::PulseAudioServer::start();
  ASSERT_TRUE(server) << "pulseaudio did not start";
  useServer(*server);
  WaitingQueue mainQueue;
  auto capture = MeetingSystemAudioCapture::create(mainQueue);
  std::vector<std::string> failures;
  capture->onFailure = [&](const std::string& text) { failures.push_back(text); };
  capture->start();
  ASSERT_TRUE(capture->isRunning());
  server->process().stop();
  // Runs the report on this thread, so failures is written and read by the same thread and needs
  // no lock.
  ASSERT_TRUE(mainQueue.runNext(std::chrono::seconds(10))) << "no report of the lost server";
  EXPECT_EQ(failures, std::vector<std::string>{"Computer sound sharing stopped. Check that the "
                                               "sound server is running."});
  EXPECT_FALSE(capture->isRunning());
}

TEST(SystemAudioPulseTest, TheMicrophoneFeedIsNeverRecorded) {
  auto server = testing::PulseAudioServer::start("com.tessavue.microphone.feed");
  ASSERT_TRUE(server) << "pulseaudio did not start";
  useServer(*server);
  ManualQueue mainQueue;
  auto capture = MeetingSystemAudioCapture::create(mainQueue);
  EXPECT_EQ(errorOf(*capture),
            "Computer sound can\u2019t be shared while the sound output is the phone microphone.");
  EXPECT_FALSE(capture->isRunning());
}

TEST(SystemAudioPulseTest, NoServerMeansNoAccess) {
  testing::TemporaryFolder folder;
  // Points libpulse at a socket path in a new, empty folder, so nothing can answer there. It also
  // replaces the value left by earlier tests.
  setenv("PULSE_SERVER", ("unix:" + folder.path() + "/absent").c_str(), 1);
  EXPECT_FALSE(systemAudioRecordingAvailable());
  ManualQueue mainQueue;
  auto capture = MeetingSystemAudioCapture::create(mainQueue);
  EXPECT_EQ(errorOf(*capture),
            "Sharing computer sound needs PulseAudio or PipeWire with a default output.");
}

}  // namespace
}  // namespace tessavue
