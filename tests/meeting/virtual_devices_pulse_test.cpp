// The microphone output against a real PulseAudio that each test starts for itself.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/meeting/virtual_meeting_devices.hpp"
#include "common/clock.hpp"
#include "common/main_queue.hpp"
#include "platform/image_scaler.hpp"
#include "platform/linux/pulse_microphone_output.hpp"
#include "tests/meeting/microphone_recorder.hpp"
#include "tests/meeting/virtual_devices_fakes.hpp"
#include "tests/support/pulse_audio_fixture.hpp"

namespace tessavue {
namespace {

// The same component comes in two forms: a configuration file that PipeWire reads and a script
// that PulseAudio runs. The folder is a macro set at build time.
const std::filesystem::path componentConfiguration =
    std::filesystem::path(TESSAVUE_MICROPHONE_COMPONENT_DIR) / "pipewire" /
    "tessavue-microphone.conf";
const std::filesystem::path componentScript =
    std::filesystem::path(TESSAVUE_MICROPHONE_COMPONENT_DIR) / "pulse" / "tessavue-microphone.pa";

std::vector<std::uint8_t> packet(const std::vector<std::int16_t>& samples) {
  return testing::pcmPacket(samples);
}
// Five packets written by the application are recorded from the microphone, every sample in
// order and (after the server's own float path) in value; `lossless` where the server never drops
// a cycle.
void expectHeardInOrderAndValue(VirtualMeetingDevices& devices, const std::string& server,
                                bool lossless) {
  // The recorder must be flowing before the first packet is written, or the start of the sound
  // could pass unrecorded. A failed ASSERT leaves only this helper; the calling test goes on to
  // its next line.
  testing::MicrophoneRecorder recorder(server, "com.tessavue.microphone.device");
  ASSERT_TRUE(recorder.ready()) << recorder.failure();
  ASSERT_TRUE(recorder.flowing());

  // 50 ms in five packets: all of it fits the ring, so nothing is overwritten.
  std::vector<std::int16_t> sent;
  // At 48,000 samples a second, 50 ms is 2,400 samples against the ring's 2,880, so they fit even
  // if the server takes none while the loop runs.
  for (int packetIndex = 0; packetIndex < 5; ++packetIndex) {
    const auto samples = testing::numberedSamples(packetIndex);
    sent.insert(sent.end(), samples.begin(), samples.end());
    ASSERT_TRUE(devices.writeMicrophone(packet(samples), 0));
  }
  EXPECT_TRUE(testing::heardInOrder(recorder.heardUntil(sent.back() / 32768.0f), sent, lossless));
}

// The sound server and the output are real, while the clock and main queue move when a test moves
// them. Each test declares its output before devices, so the devices pointer is released before
// the output it was given is destroyed.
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
  EXPECT_EQ(devices->status(), "Install Quenby Arc Microphone on the computer first.");
  EXPECT_FALSE(devices->microphoneRunning());
}

TEST_F(PulseMicrophone, ACopiedComponentAppearsWithoutRestartingTheServer) {
  auto server = testing::PulseAudioFixture::start();
  ASSERT_TRUE(server) << "PulseAudio could not be started";
  // The file does not exist yet, though the output is told its path in advance. That is why the
  // first check finds no microphone.
  const auto installed = std::filesystem::path(server->folder()) / "config" / "pulse" /
                         "default.pa.d" / "tessavue-microphone.pa";
  PulseMicrophoneOutput output({server->server(), {installed}});
  auto devices = make(output);
  EXPECT_FALSE(devices->microphoneAvailable());

  std::filesystem::create_directories(installed.parent_path());
  std::filesystem::copy_file(componentScript, installed);
  // The server has already started without the component, so refresh is what makes the output find
  // the copied file and have it loaded.
  devices->refresh();
  ASSERT_TRUE(devices->microphoneAvailable()) << devices->status();
  EXPECT_TRUE(devices->writeMicrophone(packet({100, 200}), 0));
  EXPECT_TRUE(devices->microphoneRunning());

  testing::MicrophoneRecorder recorder(server->server(), "com.tessavue.microphone.device");
  EXPECT_TRUE(recorder.ready()) << recorder.failure();
}

TEST_F(PulseMicrophone, NoSoundServerMeansNoMicrophone) {
  testing::TemporaryFolder folder;
  // Nothing listens at this path, so the output cannot connect and finds no device. The user sees
  // the same install text as with a running server that lacks the component.
  PulseMicrophoneOutput output({"unix:" + folder.path() + "/missing", {}});
  auto devices = make(output);
  EXPECT_FALSE(devices->microphoneAvailable());
  EXPECT_FALSE(devices->writeMicrophone(packet({1}), 0));
  EXPECT_EQ(devices->status(), "Install Quenby Arc Microphone on the computer first.");
}

// The session manager sets the component's nodes up a moment after the server has started.
bool becomesAvailable(VirtualMeetingDevices& devices) {
  // Checks before it sleeps, so a microphone that is already there costs no wait. 200 rounds of 25
  // ms give up after about five seconds, plus the time the refreshes take.
  for (int attempt = 0; attempt < 200 && !devices.microphoneAvailable(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    devices.refresh();
  }
  return devices.microphoneAvailable();
}

TEST_F(PulseMicrophone, UnderPipeWireTheInstalledComponentCarriesThePacketsToo) {
  // The server gets the component here and the output an empty list; the next test swaps the two,
  // so both ways of loading are covered. Passing false below allows for cycles the server drops.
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

TEST_F(PulseMicrophone, UnderPipeWireACopiedComponentShowsUpWhenTheServerAddsIt) {
  auto server = testing::PipeWirePulseFixture::start();
  ASSERT_TRUE(server) << "PipeWire could not be started";
  PulseMicrophoneOutput output({server->server(), {componentConfiguration}});
  auto devices = make(output);
  // No refresh of ours and no time passing on the main queue's clock: only the server's report
  // of the new source makes the microphone appear.
  for (int attempt = 0; attempt < 200 && !devices->microphoneAvailable(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // Runs what has been posted to the main queue. The sleep gives the server real time, while the
    // fake clock stands still, so work due later does not run.
    mainQueue.drain();
  }
  EXPECT_TRUE(devices->microphoneAvailable()) << devices->status();
}

// The value of `key` in the sound server's description of the sink `sink` (pactl's list).
std::string sinkProperty(const testing::PipeWirePulseFixture& server, const std::string& sink,
                         const std::string& key) {
  // The fixture's variables point pactl at the test's own server instead of the desktop's. If the
  // command fails the text stays empty, and the search below answers with a readable "no sink"
  // message.
  std::string command = "env";
  for (const auto& variable : server.environment()) command += " '" + variable + "'";
  command += " pactl list sinks 2>/dev/null";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
    ::pclose(pipe);
  }
  // The line break is part of the search, so a sink whose name merely begins with this one does
  // not match.
  const auto section = text.find("Name: " + sink + "\n");
  if (section == std::string::npos) return "no sink " + sink;
  // For the last sink this is npos, the largest value, so the range test below still holds; for
  // others it rejects a key that belongs to a later sink.
  const auto end = text.find("\nSink #", section);
  const auto at = text.find(key + " = \"", section);
  if (at == std::string::npos || at > end) return "no " + key;
  // Skips the key and the four characters of space, equals sign, space and quote. For
  // priority.session that is 16 + 4 = 20, so priority.session = "-1" gives -1.
  const auto from = at + key.size() + 4;
  return text.substr(from, text.find('"', from) - from);
}

std::string defaultSink(const testing::PipeWirePulseFixture& server) {
  std::string command = "env";
  for (const auto& variable : server.environment()) command += " '" + variable + "'";
  command += " pactl get-default-sink 2>/dev/null";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[256];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
    ::pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST_F(PulseMicrophone, UnderPipeWireTheFeedIsNeverPreferredAsTheDesktopsOutput) {
  // Copied before the server started, and copied while it runs (the application loads it).
  for (const bool atStart : {true, false}) {
    SCOPED_TRACE(atStart ? "installed before the server started"
                         : "loaded into the running server");
    auto server = testing::PipeWirePulseFixture::start(
        atStart ? std::vector<std::string>{componentConfiguration.string()}
                : std::vector<std::string>{});
    ASSERT_TRUE(server) << "PipeWire could not be started";
    // An output with a session priority, as the session manager gives every sound card.
    ASSERT_TRUE(server->run({"pactl", "load-module", "module-null-sink", "sink_name=speakers",
                             "sink_properties=priority.session=1000"}));
    PulseMicrophoneOutput output(
        {server->server(), atStart ? std::vector<std::filesystem::path>{}
                                   : std::vector<std::filesystem::path>{componentConfiguration}});
    auto devices = make(output);
    ASSERT_TRUE(becomesAvailable(*devices)) << devices->status();
    // The wait above has seen the component appear, so its sink can be looked up now. A priority
    // of -1 ranks below the 1000 given to speakers.
    EXPECT_EQ(sinkProperty(*server, PulseMicrophoneOutput::feedSinkName, "priority.session"), "-1");
    // The session manager settles its choice a moment after a sink appears.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(defaultSink(*server), "speakers");
  }
}

}  // namespace
}  // namespace tessavue
