// The microphone output against a real PulseAudio that each test starts for itself.

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/meeting/virtual_meeting_devices.hpp"
#include "common/clock.hpp"
#include "common/main_queue.hpp"
#include "platform/image_scaler.hpp"
#include "platform/linux/pulse_microphone_output.hpp"
#include "tests/meeting/virtual_devices_fakes.hpp"
#include "tests/support/pulse_audio_fixture.hpp"

namespace tessavue {
namespace {

const std::filesystem::path componentConfiguration =
    std::filesystem::path(TESSAVUE_MICROPHONE_COMPONENT_DIR) / "pipewire" /
    "tessavue-microphone.conf";
const std::filesystem::path componentScript =
    std::filesystem::path(TESSAVUE_MICROPHONE_COMPONENT_DIR) / "pulse" / "tessavue-microphone.pa";

std::vector<std::uint8_t> packet(const std::vector<std::int16_t>& samples) {
  return testing::pcmPacket(samples);
}
// Records float samples from the virtual microphone, as a meeting application would.
class Recorder {
 public:
  Recorder(const std::string& server, const char* source) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = 960 * sizeof(float);
    int error = 0;
    simple = pa_simple_new(server.c_str(), "virtual devices test", PA_STREAM_RECORD, source,
                           "recording", &spec, nullptr, &attributes, &error);
    if (!simple) failure = pa_strerror(error);
  }
  ~Recorder() {
    if (simple) pa_simple_free(simple);
  }
  bool ready() const { return simple != nullptr; }

  // Reads 50 ms of what the microphone plays now (silence): once audio flows, the session
  // manager has linked this stream, and nothing written afterwards can be missed.
  bool flowing() {
    std::vector<float> chunk(2400);
    int error = 0;
    return pa_simple_read(simple, chunk.data(), chunk.size() * sizeof(float), &error) == 0;
  }
  std::string failure;

  // The non-silent samples heard until `last` came or a few seconds passed.
  std::vector<float> heardUntil(float last) {
    std::vector<float> samples;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<float> chunk(480);
    while (std::chrono::steady_clock::now() < deadline) {
      int error = 0;
      if (pa_simple_read(simple, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
      for (const float sample : chunk) {
        if (sample == 0.0f) continue;
        samples.push_back(sample);
        if (std::fabs(sample - last) < 1e-6f) return samples;
      }
    }
    return samples;
  }

 private:
  pa_simple* simple = nullptr;
};

// Five packets written by the application are recorded from the microphone, every sample in
// order and (after the server's own float path) in value; `lossless` where the server never drops
// a cycle.
void expectHeardInOrderAndValue(VirtualMeetingDevices& devices, const std::string& server,
                                bool lossless) {
  Recorder recorder(server, "com.tessavue.microphone.device");
  ASSERT_TRUE(recorder.ready()) << recorder.failure;
  ASSERT_TRUE(recorder.flowing());

  // 50 ms in five packets: all of it fits the ring, so nothing is overwritten.
  std::vector<std::int16_t> sent;
  for (int packetIndex = 0; packetIndex < 5; ++packetIndex) {
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 480; ++i) {
      const int n = packetIndex * 480 + i + 1;
      samples.push_back(static_cast<std::int16_t>(n % 2 ? n * 13 : -n * 13));
    }
    sent.insert(sent.end(), samples.begin(), samples.end());
    ASSERT_TRUE(devices.writeMicrophone(packet(samples), 0));
  }

  const auto heard = recorder.heardUntil(sent.back() / 32768.0f);
  if (!lossless) {
    // PipeWire drops a cycle now and then when the machine is busy (each test runs among many):
    // what arrives must still be the packets' samples, in order, to the last one.
    std::size_t next = 0;
    for (const float sample : heard) {
      while (next < sent.size() && std::fabs(sample - sent[next] / 32768.0f) > 1e-5f) ++next;
      ASSERT_LT(next, sent.size()) << "a sample that was not sent, or out of order";
      ++next;
    }
    ASSERT_EQ(next, sent.size()) << "the last sample did not arrive";
    return;
  }
  ASSERT_EQ(heard.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_NEAR(heard[i], sent[i] / 32768.0f, 1e-5) << "sample " << i;
  }
}

class PulseMicrophone : public ::testing::Test {
 protected:
  FakeClock clock;
  ManualMainQueue mainQueue{clock};
  testing::FakeCameraSystem camera;
  testing::FakeLauncher launcher;
  std::unique_ptr<ImageScaler> scaler = makeImageScaler();

  std::shared_ptr<VirtualMeetingDevices> make(platform::MicrophoneOutput& output) {
    return VirtualMeetingDevices::create({camera, output, launcher, *scaler, mainQueue, clock});
  }
};

TEST_F(PulseMicrophone, PacketsArriveAtTheMicrophoneInOrderAndValue) {
  auto server = testing::PulseAudioFixture::start({".include " + componentScript.string()});
  ASSERT_TRUE(server) << "PulseAudio could not be started";
  PulseMicrophoneOutput output({server->server(), {}});
  auto devices = make(output);
  ASSERT_TRUE(devices->microphoneAvailable()) << devices->status();
  devices->startMicrophone();

  expectHeardInOrderAndValue(*devices, server->server(), true);
  devices->stopMicrophone();
}

TEST_F(PulseMicrophone, WithoutTheComponentTheInstallTextIsShown) {
  auto server =
      testing::PulseAudioFixture::start({"load-module module-null-sink sink_name=speakers"});
  ASSERT_TRUE(server) << "PulseAudio could not be started";
  PulseMicrophoneOutput output({server->server(), {}});
  auto devices = make(output);
  EXPECT_FALSE(devices->microphoneAvailable());
  EXPECT_FALSE(devices->writeMicrophone(packet({1, 2, 3}), 0));
  EXPECT_EQ(devices->status(), "Install Quenby Arc Microphone on the Mac first.");
  EXPECT_FALSE(devices->microphoneRunning());
}

TEST_F(PulseMicrophone, ACopiedComponentAppearsWithoutRestartingTheServer) {
  auto server = testing::PulseAudioFixture::start();
  ASSERT_TRUE(server) << "PulseAudio could not be started";
  const auto installed = std::filesystem::path(server->folder()) / "config" / "pulse" /
                         "default.pa.d" / "tessavue-microphone.pa";
  PulseMicrophoneOutput output({server->server(), {installed}});
  auto devices = make(output);
  EXPECT_FALSE(devices->microphoneAvailable());

  std::filesystem::create_directories(installed.parent_path());
  std::filesystem::copy_file(componentScript, installed);
  devices->refresh();
  ASSERT_TRUE(devices->microphoneAvailable()) << devices->status();
  EXPECT_TRUE(devices->writeMicrophone(packet({100, 200}), 0));
  EXPECT_TRUE(devices->microphoneRunning());

  Recorder recorder(server->server(), "com.tessavue.microphone.device");
  EXPECT_TRUE(recorder.ready()) << recorder.failure;
}

TEST_F(PulseMicrophone, NoSoundServerMeansNoMicrophone) {
  testing::TemporaryFolder folder;
  PulseMicrophoneOutput output({"unix:" + folder.path() + "/missing", {}});
  auto devices = make(output);
  EXPECT_FALSE(devices->microphoneAvailable());
  EXPECT_FALSE(devices->writeMicrophone(packet({1}), 0));
  EXPECT_EQ(devices->status(), "Install Quenby Arc Microphone on the Mac first.");
}

// The session manager sets the component's nodes up a moment after the server has started.
bool becomesAvailable(VirtualMeetingDevices& devices) {
  for (int attempt = 0; attempt < 200 && !devices.microphoneAvailable(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    devices.refresh();
  }
  return devices.microphoneAvailable();
}

TEST_F(PulseMicrophone, UnderPipeWireTheInstalledComponentCarriesThePacketsToo) {
  auto server = testing::PipeWirePulseFixture::start({componentConfiguration.string()});
  ASSERT_TRUE(server) << "PipeWire could not be started";
  PulseMicrophoneOutput output({server->server(), {}});
  auto devices = make(output);
  ASSERT_TRUE(becomesAvailable(*devices)) << devices->status();
  devices->startMicrophone();
  expectHeardInOrderAndValue(*devices, server->server(), false);
}

TEST_F(PulseMicrophone, UnderPipeWireACopiedComponentAppearsWithoutARestart) {
  auto server = testing::PipeWirePulseFixture::start();
  ASSERT_TRUE(server) << "PipeWire could not be started";
  PulseMicrophoneOutput output({server->server(), {componentConfiguration}});
  auto devices = make(output);
  ASSERT_TRUE(becomesAvailable(*devices)) << devices->status();
  devices->startMicrophone();
  expectHeardInOrderAndValue(*devices, server->server(), false);
}

}  // namespace
}  // namespace tessavue
