/*
 * Checks the microphone path in two layers, with no sound server. The first tests drive the sample
 * ring directly: 16-bit packets go in through write, floats come out through render, and count
 * tells what is left. The fixture tests then run the whole devices object on fakes, whose shared
 * state both scripts failures and records calls, so the order of set-up and tear-down can be
 * compared. The ring must be empty after a failed set-up step, a stop or a device change.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/meeting/meeting_microphone_ring.hpp"
#include "app/meeting/virtual_meeting_devices.hpp"
#include "common/clock.hpp"
#include "common/main_queue.hpp"
#include "platform/image_scaler.hpp"
#include "tests/meeting/virtual_devices_fakes.hpp"

namespace tessavue {
namespace {

constexpr const char* closing = "Reopen Quenby Arc after checking its meeting components.";

std::vector<std::uint8_t> packet(const std::vector<std::int16_t>& samples) {
  return testing::pcmPacket(samples);
}
// Gives each sample a value that tells its position, so a lost, repeated or swapped sample shows
// in the comparison. Values must stay within 16 bits; the largest used here is 6,999.
std::vector<std::int16_t> counting(int first, int count) {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < count; ++i) samples.push_back(static_cast<std::int16_t>(first + i));
  return samples;
}

// The buffer's length is separate from the frames asked for, so a test can make either one the
// limit. The 9.0 fill lies outside the range of a converted sample, -1 to just under 1, so a float
// that render leaves untouched fails the comparison.
std::vector<float> render(MeetingMicrophoneRing& ring, std::uint32_t frames,
                          std::size_t bufferFloats) {
  std::vector<float> out(bufferFloats, 9.0f);
  MicrophoneBuffer buffer{out.data(), out.size() * sizeof(float)};
  ring.render(frames, {&buffer, 1});
  return out;
}

TEST(MeetingMicrophoneRing, WriteAndRenderEdges) {
  struct Case {
    const char* name;
    int written;           // samples 1, 2, ... written in packets of at most 960
    std::uint32_t frames;  // asked for by the render cycle
    std::size_t bufferFloats;
    int firstHeard;    // value of the first rendered sample
    int heard;         // rendered samples before silence
    std::size_t left;  // samples held afterwards
  } cases[] = {
      {"overflow keeps the newest 2,880", 3000, 2880, 2880, 121, 2880, 0},
      {"underflow plays silence", 100, 512, 512, 1, 100, 0},
      {"a cycle takes no more than asked", 100, 40, 512, 1, 40, 60},
      {"nor more than the buffer holds", 100, 512, 30, 1, 30, 70},
      {"an empty ring renders silence", 0, 256, 256, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingMicrophoneRing ring;
    // For 3,000 samples the packets hold 960, 960, 960 and 120. The last one passes the ring's
    // 2,880, so the oldest 120 give way and sample 121 is the first heard.
    for (int start = 1; start <= c.written; start += 960) {
      ring.write(packet(counting(start, std::min(960, c.written - start + 1))));
    }
    const auto out = render(ring, c.frames, c.bufferFloats);
    for (int i = 0; i < static_cast<int>(out.size()); ++i) {
      // Silence is expected up to the buffer's end, not just up to the frames asked for: with 40
      // frames and room for 512, the other 472 floats must be zero too. Exact comparison works
      // because a 16-bit value divided by 32,768, a power of two, has an exact float.
      const float expected = i < c.heard ? static_cast<float>(c.firstHeard + i) / 32768.0f : 0.0f;
      ASSERT_EQ(out[i], expected) << "frame " << i;
    }
    EXPECT_EQ(ring.count(), c.left);
  }
}

TEST(MeetingMicrophoneRing, ConvertsTheExtremesExactly) {
  MeetingMicrophoneRing ring;
  // The low byte comes first: 00 80 is -32,768, FF 7F is 32,767 and FF FF is -1. One divisor
  // serves both signs, so the positive peak stays just below 1.
  ring.write(std::vector<std::uint8_t>{0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0x00, 0x00});
  const auto out = render(ring, 4, 4);
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[1], 32767.0f / 32768.0f);
  EXPECT_EQ(out[2], -1.0f / 32768.0f);
  EXPECT_EQ(out[3], 0.0f);
}

TEST(MeetingMicrophoneRing, ZeroesEveryBufferAndFillsOnlyTheFirst) {
  MeetingMicrophoneRing ring;
  ring.write(packet(counting(1, 8)));
  std::array<float, 4> first;
  std::array<float, 4> second;
  first.fill(7.0f);
  second.fill(7.0f);
  std::array<MicrophoneBuffer, 2> buffers{MicrophoneBuffer{first.data(), sizeof first},
                                          MicrophoneBuffer{second.data(), sizeof second}};
  // Eight frames are asked for but the first buffer has room for four. The other four samples stay
  // in the ring rather than spilling into the second buffer, which gets silence.
  ring.render(8, buffers);
  EXPECT_EQ(first[0], 1.0f / 32768.0f);
  EXPECT_EQ(first[3], 4.0f / 32768.0f);
  for (const float sample : second) EXPECT_EQ(sample, 0.0f);
  EXPECT_EQ(ring.count(), 4u);
  ring.render(8, {});  // no buffer list: nothing to do
  EXPECT_EQ(ring.count(), 4u);
}

TEST(MeetingMicrophoneRing, ResetEmptiesAndWrapsCleanly) {
  MeetingMicrophoneRing ring;
  ring.write(packet(counting(1, 2000)));
  // Leaves 1501 to 2000 in the ring. With the next 2,000 it holds 2,500, below its limit of 2,880,
  // so nothing may be dropped and the join between the two runs falls at index 500.
  render(ring, 1500, 1500);
  ring.write(packet(counting(5000, 2000)));  // wraps around the end of the storage
  auto out = render(ring, 2880, 2880);
  EXPECT_EQ(out[0], 1501.0f / 32768.0f);
  EXPECT_EQ(out[499], 2000.0f / 32768.0f);
  EXPECT_EQ(out[500], 5000.0f / 32768.0f);
  EXPECT_EQ(out[2499], 6999.0f / 32768.0f);
  EXPECT_EQ(out[2500], 0.0f);
  ring.write(packet(counting(1, 10)));
  ring.reset();
  EXPECT_EQ(ring.count(), 0u);
  out = render(ring, 16, 16);
  for (const float sample : out) EXPECT_EQ(sample, 0.0f);
}

// Members are destroyed in reverse order, so devices, declared last, lets go of its object before
// the fakes, queue and clock it was made with disappear.
class MicrophoneOutputSteps : public ::testing::Test {
 protected:
  FakeClock clock;
  ManualMainQueue mainQueue{clock};
  testing::FakeCameraSystem camera;
  testing::FakeMicrophoneOutput microphone;
  testing::FakeLauncher launcher;
  std::unique_ptr<ImageScaler> scaler = makeImageScaler();
  std::shared_ptr<VirtualMeetingDevices> devices;

  void SetUp() override {
    microphone.state.device = 42;
    devices = make();
  }
  std::shared_ptr<VirtualMeetingDevices> make() {
    return VirtualMeetingDevices::create({camera, microphone, launcher, *scaler, mainQueue, clock});
  }
  testing::FakeMicrophoneState& state() { return microphone.state; }
};

TEST_F(MicrophoneOutputSteps, StartsInOrderAndPlaysWhatIsWritten) {
  devices->startMicrophone();
  EXPECT_EQ(state().calls,
            (std::vector<std::string>{"create", "enableOutput", "disableInput", "selectDevice",
                                      "setFormat", "setRenderCallback", "initialize", "start"}));
  EXPECT_EQ(state().selected, 42u);
  ASSERT_TRUE(state().format);
  EXPECT_EQ(*state().format, (platform::MicrophoneStreamFormat{48000, 1, 32}));
  devices->startMicrophone();  // already running: nothing more
  EXPECT_EQ(state().calls.size(), 8u);

  ASSERT_TRUE(devices->writeMicrophone(packet({100, -200}), 0));
  std::array<float, 4> out{};
  MicrophoneBuffer buffer{out.data(), sizeof out};
  state().render(4, {&buffer, 1});
  EXPECT_EQ(out[0], 100.0f / 32768.0f);
  EXPECT_EQ(out[1], -200.0f / 32768.0f);
  EXPECT_EQ(out[2], 0.0f);
}

TEST_F(MicrophoneOutputSteps, EachFailingStepDisposesOfTheUnitWithItsText) {
  struct Case {
    const char* step;
    std::string text;
  } cases[] = {
      {"enableOutput", std::string("Enable microphone feed failed (-3). ") + closing},
      {"disableInput", std::string("Disable computer microphone capture failed (-3). ") + closing},
      {"selectDevice", std::string("Select Quenby Arc Microphone failed (-3). ") + closing},
      {"setFormat", std::string("Set microphone format failed (-3). ") + closing},
      {"setRenderCallback", std::string("Connect microphone feed failed (-3). ") + closing},
      {"initialize", std::string("Initialize microphone feed failed (-3). ") + closing},
      {"start", std::string("Start microphone feed failed (-3). ") + closing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    state().failing = {{c.step, -3}};
    state().calls.clear();
    // No explicit start is needed: writing starts the output itself, and a failing start comes
    // back as false with the text in status() instead of an exception.
    EXPECT_FALSE(devices->writeMicrophone(packet({1, 2}), 0));
    EXPECT_EQ(devices->status(), c.text);
    EXPECT_FALSE(devices->microphoneRunning());
    EXPECT_EQ(state().unitsAlive, 0);
    ASSERT_GE(state().calls.size(), 3u);
    // The clean-up pair is the same wherever the set-up broke off, even at steps that come before
    // initialize.
    EXPECT_EQ(state().calls[state().calls.size() - 2], "uninitialize");
    EXPECT_EQ(state().calls.back(), "dispose");
    EXPECT_EQ(devices->ring().count(), 0u);
  }
}

TEST_F(MicrophoneOutputSteps, FailuresBeforeAUnitExists) {
  struct Case {
    const char* name;
    void (*arrange)(testing::FakeMicrophoneState&);
    std::string text;
  } cases[] = {
      {"not installed", [](testing::FakeMicrophoneState& s) { s.device = 0; },
       "Install Quenby Arc Microphone on the computer first."},
      {"no sound server", [](testing::FakeMicrophoneState& s) { s.component = false; },
       "Computer audio output is unavailable."},
      {"create", [](testing::FakeMicrophoneState& s) { s.createStatus = 6; },
       std::string("Create microphone feed failed (6). ") + closing},
      {"no unit", [](testing::FakeMicrophoneState& s) { s.createGivesUnit = false; },
       "Microphone feed is unavailable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One devices object serves all cases, so a fresh state removes the last case's fault; the
    // device is put back before arrange, which may clear it.
    microphone.state = testing::FakeMicrophoneState{};
    microphone.state.device = 42;
    c.arrange(microphone.state);
    try {
      devices->startMicrophone();
      ADD_FAILURE() << "started";
    } catch (const VirtualMeetingDevices::BridgeError& error) {
      EXPECT_EQ(error.what(), c.text);
    }
    EXPECT_FALSE(devices->writeMicrophone(packet({1}), 0));
    EXPECT_EQ(devices->status(), c.text);
    EXPECT_FALSE(devices->microphoneRunning());
    EXPECT_EQ(state().unitsAlive, 0);
  }
}

TEST_F(MicrophoneOutputSteps, RefusesMalformedPacketsWithoutStarting) {
  // 0 is empty, 1 and 3 cut a sample in half, 3841 is odd and too long, and 3842 is even, so only
  // the length limit can refuse it. The limit itself, 3,840 bytes or 1,920 samples, is accepted
  // below.
  const std::vector<std::size_t> sizes{0, 1, 3, 3841, 3842};
  for (const std::size_t size : sizes) {
    EXPECT_FALSE(devices->writeMicrophone(std::vector<std::uint8_t>(size, 1), 0)) << size;
  }
  EXPECT_TRUE(state().calls.empty());
  EXPECT_TRUE(devices->writeMicrophone(std::vector<std::uint8_t>(3840, 1), 0));
  EXPECT_EQ(devices->ring().count(), 1920u);
}

TEST_F(MicrophoneOutputSteps, StopAndDeviceChangeDropTheUnitAndEmptyTheRing) {
  devices->stopMicrophone();  // no unit: only the ring is emptied
  EXPECT_TRUE(state().calls.empty());

  ASSERT_TRUE(devices->writeMicrophone(packet({5, 6, 7}), 0));
  devices->stopMicrophone();
  EXPECT_FALSE(devices->microphoneRunning());
  EXPECT_EQ(devices->ring().count(), 0u);
  EXPECT_EQ(state().unitsAlive, 0);
  // The start has already logged eight calls, so stepping back three from the end stays inside the
  // list.
  EXPECT_EQ(std::vector<std::string>(state().calls.end() - 3, state().calls.end()),
            (std::vector<std::string>{"stop", "uninitialize", "dispose"}));

  // The component was reinstalled: the next refresh drops the unit, the next packet starts one
  // on the new device.
  ASSERT_TRUE(devices->writeMicrophone(packet({5}), 0));
  state().device = 43;
  devices->refresh();
  EXPECT_FALSE(devices->microphoneRunning());
  EXPECT_EQ(devices->ring().count(), 0u);
  ASSERT_TRUE(devices->writeMicrophone(packet({5}), 0));
  EXPECT_EQ(state().selected, 43u);

  // Writing while the component has gone: the install text and no unit.
  state().device = 0;
  devices->refresh();
  EXPECT_FALSE(devices->writeMicrophone(packet({5}), 0));
  EXPECT_EQ(devices->status(), "Install Quenby Arc Microphone on the computer first.");
  EXPECT_EQ(state().unitsAlive, 0);
}

}  // namespace
}  // namespace tessavue
