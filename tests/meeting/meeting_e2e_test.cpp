// Meeting mode end to end: the host model with the program's own services (session host on
// loopback remembering phones in memory, capture and input on a private Xvfb, the meeting
// coordinator on the real media host, virtual devices and desktop-sound capture) on the Qt event
// loop, in a private desktop of PipeWire, WirePlumber and its pulse server with the microphone
// component installed and the camera component serving. A test phone pairs, asks for media,
// connects, turns sound, microphone and camera on; its camera's colour reaches a PipeWire consumer
// of the virtual camera, its microphone packets are recorded from the virtual microphone, a tone
// played on the desktop reaches it, and its disconnect ends the meeting and stops every device.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/host/host_model.hpp"
#include "app/program/host_services_default.hpp"
#include "app/host/launch_at_login_controller.hpp"
#include "app/host/qt_main_queue.hpp"
#include "app/meeting/vela_meeting_coordinator.hpp"
#include "app/session/memory_trust_store.hpp"
#include "common/base64.hpp"
#include "platform/defaults.hpp"
#include "tests/camera/pipewire_consumer.hpp"
#include "tests/meeting/h264_test_stream.hpp"
#include "tests/meeting/microphone_recorder.hpp"
#include "tests/meeting/sine_tone.hpp"
#include "tests/phone/media_phone.hpp"
#include "tests/phone/phone_client.hpp"
#include "tests/support/meeting_desktop.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue::testing {
namespace {

constexpr double waitSeconds = 15.0;
constexpr const char* cameraNode = "com.tessavue.camera.device";
constexpr const char* microphoneSource = "com.tessavue.microphone.device";

// The phone's camera shows one colour; the consumer sees it in memory order (blue, green, red,
// alpha). A 16:9 picture fills the camera's picture, so its first pixel is the colour too.
constexpr Colour phoneColour{0xe0, 0x80, 0x20};
constexpr std::array<std::uint8_t, 4> black{0, 0, 0, 0xff};  // opaque

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "meeting_e2e_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

bool seesColour(const std::array<std::uint8_t, 4>& pixel, const Colour& colour) {
  return near(Colour{pixel[2], pixel[1], pixel[0]}, colour);
}

// The level of one host sound payload: 8-byte timestamp ‖ 16-bit little-endian PCM.
double rms(const Bytes& payload) {
  return payload.size() < 10 ? 0 : rmsLevel(ByteView(payload).subspan(8));
}

Bytes pcmOf(const std::vector<std::int16_t>& samples) {
  Bytes pcm(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<std::uint16_t>(samples[i]);
    pcm[i * 2] = static_cast<std::uint8_t>(value & 0xff);
    pcm[i * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return pcm;
}

class MeetingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    desktop = MeetingDesktop::start(
        {{TESSAVUE_MICROPHONE_CONFIGURATION}, TESSAVUE_CAMERA_PROGRAM, TESSAVUE_TRUSTED_KEYS_DIR});
    ASSERT_TRUE(desktop) << "the private desktop could not be started";
    // The application's objects and the test's own clients find the desktop's services as a
    // desktop session has them: the camera socket in the runtime folder, the default sound server.
    desktop->enter();
    xvfb = XvfbServer::start("640x480x24");
    ASSERT_TRUE(xvfb);

    HostServiceOptions options;
    options.displayName = xvfb->display();
    options.listenerPort = 0;  // any free port: parallel runs never collide
    options.advertise = false;
    options.trustStore = std::make_shared<MemoryTrustStore>();
    options.makeLaunchAtLogin = [] {
      // Never the user's own login item or settings.
      return std::make_unique<LaunchAtLoginController>(
          LaunchAtLoginCollaborators{std::make_shared<MemoryDefaults>(), [] { return false; },
                                     [] { return LoginItemStatus::notRegistered; }, [] {}, [] {}});
    };
    auto made = std::make_unique<DefaultHostServices>(mainQueue, options);
    services = made.get();
    model = std::make_unique<HostModel>(std::move(made), mainQueue);
    coordinator = services->meetingCoordinator();
    ASSERT_NE(coordinator, nullptr);
  }

  void TearDown() override {
    media.reset();
    phone.reset();
    consumer.reset();
    if (model) model->stopHosting();
    model.reset();
    pump([] { return false; }, 0.1);
    xvfb.reset();
    desktop.reset();
  }

  // Runs the event loop and reads both of the phone's connections until `done` holds or the time
  // is up: a phone that stops reading would be ended by the host as too slow.
  bool pump(const std::function<bool()>& done, double seconds = waitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (phone) {
        while (auto opened = phone->receiveSealed(0.002)) {
          if (opened->kind != 1) continue;
          auto message =
              nlohmann::json::parse(opened->body.begin(), opened->body.end(), nullptr, false);
          if (message.is_object()) sessionMessages.push_back(std::move(message));
        }
      }
      if (media && mediaOpen) {
        while (auto frame = media->receive(0.002)) {
          if (frame->type == 4) sound.push_back(rms(frame->payload));
          if (auto control = controlOf(*frame)) mediaControls.push_back(std::move(*control));
        }
      }
    }
    return true;
  }

  std::optional<nlohmann::json> sessionMessage(const std::string& type) {
    for (const auto& message : sessionMessages) {
      if (message.value("type", "") == type) return message;
    }
    return std::nullopt;
  }
  std::optional<nlohmann::json> lastStatus() const {
    for (auto it = mediaControls.rbegin(); it != mediaControls.rend(); ++it) {
      if (it->value("type", "") == "mediaStatus") return *it;
    }
    return std::nullopt;
  }
  // Whether another feeder that the build signed may start the camera's stream: the component
  // gives its feed to one client at a time.
  bool cameraFeedIsFree() {
    auto feeder = ServiceProcess::start(
        {TESSAVUE_FEED_CLIENT, desktop->cameraSocket(), "1", "2", "3"}, desktop->environment(), 3);
    if (!feeder) return false;
    const auto device = feeder->readLine(5.0);
    const auto start = feeder->readLine(5.0);
    return device && device->rfind("device ", 0) == 0 && start && *start == "start 0";
  }
  // Whether the pulse server lists any stream of `kind` ("sink-inputs", "source-outputs").
  bool anyStreams(const std::string& kind) const {
    return desktop->run({"sh", "-c", "pactl list short " + kind + " | grep -q ."});
  }

  // Pairs the phone and has the model approve it.
  void pairAndApprove() {
    phone = phone::PhoneClient::connect(services->sessionHost()->port());
    ASSERT_TRUE(phone);
    const auto first = phone->beginHandshake("Test Phone");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->value("type", ""), "pairRequired");
    ASSERT_TRUE(phone->sendSealed({{"type", "confirm"}}));
    ASSERT_TRUE(pump([&] { return model->awaitingApproval(); }));
    model->approvePairing();
    ASSERT_TRUE(phone->receiveApprovalAndTrust());
    ASSERT_TRUE(pump([&] { return model->isConnected(); }));
  }

  // "mediaReady" → "mediaOffer" → the media connection, accepted.
  void openMedia() {
    ASSERT_TRUE(phone->sendSealed({{"type", "mediaReady"}}));
    ASSERT_TRUE(pump([&] { return sessionMessage("mediaOffer").has_value(); }));
    const auto offer = *sessionMessage("mediaOffer");
    const auto port = offer.value("port", 0);
    ASSERT_GT(port, 0);
    ASSERT_LE(port, 65535);
    const auto secret = base64DecodeCanonical(offer.value("secret", ""), 32);
    ASSERT_TRUE(secret);
    media = phone::MediaPhoneClient::connect(static_cast<std::uint16_t>(port), *secret);
    ASSERT_TRUE(media);
    // The media host runs on its own queue: the handshake needs no turn of the event loop.
    ASSERT_TRUE(media->accept());
    mediaOpen = true;
  }

  // Sends the phone's camera picture and pumps until the consumer sees `colour` or time is up.
  bool cameraShows(const Colour& colour) {
    H264StreamOptions stream;
    stream.width = 320;
    stream.height = 180;
    stream.frames = 15;
    stream.keyframeInterval = 1;  // every frame decodes by itself
    stream.quadrants = {colour, colour, colour, colour};
    const auto frames = makeH264Stream(stream);
    if (frames.empty()) return false;
    std::size_t next = 0;
    std::uint64_t timestamp = 0;
    auto sentAt = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    return pump([&] {
      const auto now = std::chrono::steady_clock::now();
      if (now - sentAt >= std::chrono::milliseconds(66)) {
        sentAt = now;
        media->sendRaw(media->stream().camera(0, timestamp, frames[next]));
        next = (next + 1) % frames.size();
        timestamp += 66'666;
      }
      return seesColour(consumer->seen().firstPixel, colour);
    });
  }

  // Devices found, the camera black, the phone paired, its media connected and all three
  // media granted.
  void startMeeting() {
    ASSERT_TRUE(pump([&] { return model->isListening(); }));
    // The session manager sets the components' devices up a moment after the services started.
    ASSERT_TRUE(pump([&] {
      model->meeting().refreshDevices();
      return coordinator->cameraAvailable() && coordinator->microphoneAvailable();
    })) << coordinator->deviceStatus()
        << "\n"
        << desktop->cameraLog();
    EXPECT_EQ(coordinator->message(), meetingIdleMessage);
    EXPECT_FALSE(anyStreams("sink-inputs")) << "nothing plays before the meeting";

    consumer = PipeWireConsumer::connect(cameraNode, spaFormatBGRA());
    ASSERT_TRUE(consumer);
    ASSERT_TRUE(pump([&] { return consumer->seen().frames >= 3; }));
    EXPECT_EQ(consumer->seen().firstPixel, black) << "the camera shows black without a feed";

    ASSERT_NO_FATAL_FAILURE(pairAndApprove());
    ASSERT_NO_FATAL_FAILURE(openMedia());

    // All three asked for; the desktop grants all three with its active sentence.
    ASSERT_TRUE(media->sendRaw(media->stream().state(true, true, true)));
    ASSERT_TRUE(pump([&] {
      const auto status = lastStatus();
      return status && status->value("sound", false) && status->value("microphone", false) &&
             status->value("camera", false);
    })) << (lastStatus() ? lastStatus()->dump() : "no mediaStatus")
        << "\n"
        << coordinator->message();
    EXPECT_EQ(lastStatus()->value("message", ""), meetingActiveMessage);
    EXPECT_TRUE(coordinator->soundEnabled());
    EXPECT_TRUE(coordinator->microphoneEnabled());
    EXPECT_TRUE(coordinator->cameraEnabled());
    EXPECT_EQ(coordinator->message(), meetingActiveMessage);
  }

  // The meeting ended: the media connection closed, the camera black, nothing plays or records
  // and the coordinator back at its initial state.
  void expectEverythingStopped() {
    mediaOpen = false;
    EXPECT_TRUE(pump([&] { return media->waitForClose(0.01); }))
        << "the media connection stays open";
    EXPECT_TRUE(pump([&] { return consumer->seen().firstPixel == black; }))
        << "the camera goes back to black";
    // The component reads the application's stop in its own time; a refused feeder changes
    // nothing, so asking again until then is harmless.
    EXPECT_TRUE(pump([&] { return cameraFeedIsFree(); }))
        << "the application still feeds the camera";
    EXPECT_FALSE(coordinator->soundEnabled());
    EXPECT_FALSE(coordinator->microphoneEnabled());
    EXPECT_FALSE(coordinator->cameraEnabled());
    EXPECT_EQ(coordinator->message(), meetingIdleMessage);
    // The sound's stop is queued behind the operations before it.
    EXPECT_TRUE(pump([&] { return !coordinator->audio().isRunning(); }));
    EXPECT_TRUE(
        pump([&] { return !anyStreams("sink-inputs") && !anyStreams("source-outputs"); }, 5.0))
        << "the microphone's playback or the desktop-sound recording still runs";
  }

  QtMainQueue mainQueue;
  std::unique_ptr<MeetingDesktop> desktop;
  std::optional<XvfbServer> xvfb;
  DefaultHostServices* services = nullptr;
  std::unique_ptr<HostModel> model;
  VelaMeetingCoordinator* coordinator = nullptr;
  std::unique_ptr<phone::PhoneClient> phone;
  std::unique_ptr<phone::MediaPhoneClient> media;
  bool mediaOpen = false;
  std::unique_ptr<PipeWireConsumer> consumer;
  std::vector<nlohmann::json> sessionMessages;
  std::vector<nlohmann::json> mediaControls;
  std::vector<double> sound;  // the level of each host sound packet, in order
};

TEST_F(MeetingEndToEnd, PhoneMeetingCarriesCameraMicrophoneAndSoundUntilItDisconnects) {
  ASSERT_NO_FATAL_FAILURE(startMeeting());

  // The phone's camera colour reaches the consumer of the virtual camera.
  ASSERT_TRUE(cameraShows(phoneColour))
      << "first pixel " << int(consumer->seen().firstPixel[2]) << ","
      << int(consumer->seen().firstPixel[1]) << "," << int(consumer->seen().firstPixel[0]) << "\n"
      << coordinator->message() << "\n"
      << desktop->cameraLog();

  // Five microphone packets from the phone are recorded from the virtual microphone, in order.
  // A cycle that PipeWire drops under load may take the last of them: then a fresh burst, to a
  // fresh recorder, must arrive whole (a few tries, each with the full check).
  ::testing::AssertionResult heard = ::testing::AssertionFailure() << "not tried";
  std::uint64_t timestamp = 0;
  for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
    MicrophoneRecorder recorder(desktop->soundServer(), microphoneSource);
    ASSERT_TRUE(recorder.ready()) << recorder.failure();
    ASSERT_TRUE(recorder.flowing());
    std::vector<std::int16_t> sent;
    std::vector<Bytes> packets;
    for (int index = 0; index < 5; ++index) {
      const auto samples = numberedSamples(index);
      sent.insert(sent.end(), samples.begin(), samples.end());
      packets.push_back(media->stream().audio(timestamp, pcmOf(samples)));
      timestamp += 10'000;
    }
    // The recorder blocks on the sound server; the event loop must run meanwhile.
    auto recording = std::async(std::launch::async, [&recorder, last = sent.back() / 32768.0f] {
      return recorder.heardUntil(last, 5.0);
    });
    for (const auto& packet : packets) ASSERT_TRUE(media->sendRaw(packet));
    ASSERT_TRUE(pump(
        [&] { return recording.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    heard = heardInOrder(recording.get(), sent, false);
    if (!heard) std::cerr << "microphone burst " << attempt << ": " << heard.message() << "\n";
  }
  EXPECT_TRUE(heard);

  // A tone played on the desktop arrives at the phone as sound at its level.
  constexpr double amplitude = 0.5;
  const double expectedLevel = amplitude * 32767 / std::sqrt(2.0);
  sound.clear();
  auto player = desktop->launch(
      {"pacat", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=2"},
      sineTone(3.0, 440, amplitude));
  ASSERT_TRUE(player);
  const auto loud = [&] {
    std::size_t count = 0;
    for (const double level : sound) count += level > expectedLevel * 0.8;
    return count;
  };
  EXPECT_TRUE(pump([&] { return loud() >= 10; })) << sound.size() << " sound packets";
  player->stop();
  EXPECT_TRUE(anyStreams("sink-inputs")) << "the microphone plays into its feed";

  // The phone disconnects: the meeting ends and every device stops.
  ASSERT_TRUE(phone->sendSealed({{"type", "disconnect"}}));
  phone.reset();
  ASSERT_TRUE(pump([&] { return !model->isConnected(); }));
  expectEverythingStopped();
}

TEST_F(MeetingEndToEnd, DisconnectingOnTheDesktopEndsTheMeeting) {
  ASSERT_NO_FATAL_FAILURE(startMeeting());
  ASSERT_TRUE(cameraShows(phoneColour));
  model->disconnect();
  EXPECT_TRUE(pump([&] { return phone->waitForClose(0.01); })) << "the session stays open";
  phone.reset();
  ASSERT_FALSE(model->isConnected());
  expectEverythingStopped();
}

}  // namespace
}  // namespace tessavue::testing
