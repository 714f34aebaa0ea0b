/*
 * Drives a media host and a phone on the test's own thread, with no sockets and no real time. Host
 * callbacks append to one event list, stamped with the fake clock. The phone delivers bytes to its
 * in-memory connection and then drains the queue, so the host has reacted by the time send()
 * returns. What the host sent is collected on request and decoded by the phone's stream, which
 * first needs the server nonce for its keys. Work handed to the host directly, such as
 * updateStatus(), takes effect only after the next run().
 */
#include "tests/meeting/media_host_rig.hpp"

namespace tessavue::testing {

Bytes testMediaSecret() {
  Bytes secret(32);
  // Distinct bytes from 0xA0 to 0xBF (0xA0 + 31), so a shifted or shortened secret would not
  // match.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(0xA0 + i);
  return secret;
}

MediaHostRig::MediaHostRig(Bytes secret, bool start)
    : queue(std::make_shared<ManualMainQueue>(clock)),
      transport(std::make_shared<MemoryTransport>(*queue)) {
  auto fake = std::make_unique<FakeCameraDecoder>();
  decoder = fake.get();
  MeetingMediaHostSeams seams;
  seams.queue = queue;
  seams.transport = transport;
  seams.clock = &clock;
  // Each connection's server nonce differs and is known: 32 bytes of its admission number.
  seams.makeNonce = [this] { return Bytes(32, static_cast<std::uint8_t>(++noncesMade)); };
  host = MeetingMediaHost::create(std::move(secret), std::move(fake), std::move(seams));
  host->onListening = [this](std::uint16_t port) { record("listening").port = port; };
  host->onRequestedState = [this](MeetingMediaState state) {
    record("requestedState").state = state;
  };
  host->onMicrophone = [this](Bytes pcm, std::uint64_t timestamp) {
    auto& event = record("microphone");
    event.pcm = std::move(pcm);
    event.timestamp = timestamp;
  };
  host->onCamera = [this](std::shared_ptr<const BGRAImage> frame, std::uint64_t timestamp) {
    auto& event = record("camera");
    event.frame = std::move(frame);
    event.timestamp = timestamp;
  };
  host->onClosed = [this](std::string reason) { record("closed").reason = std::move(reason); };
  // With `start` false a test can prepare the transport, for example to refuse the listener,
  // before the host asks for one.
  if (start) {
    host->start();
    run();
  }
}

MediaHostRig::~MediaHostRig() {
  // The host goes first, then the queue is drained, so that leftover work runs while the members
  // it may use still exist.
  host.reset();
  run();
}

// The reference points into `events` and is good only until the next event is added; callers fill
// in their fields at once.
MediaEvent& MediaHostRig::record(const std::string& kind) {
  MediaEvent event;
  event.kind = kind;
  event.at = clock.uptime();
  events.push_back(std::move(event));
  return events.back();
}

std::shared_ptr<MemoryPhoneEnd> MediaHostRig::connect() {
  auto end = transport->connect();
  // The host has admitted or refused the connection by the time this returns.
  run();
  return end;
}

std::size_t MediaHostRig::count(const std::string& kind) const {
  std::size_t n = 0;
  for (const auto& event : events) n += event.kind == kind ? 1 : 0;
  return n;
}

// The newest event of this kind, or null. The pointer does not survive the recording of another
// event.
const MediaEvent* MediaHostRig::last(const std::string& kind) const {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->kind == kind) return &*it;
  }
  return nullptr;
}

std::size_t MediaHostRig::secretSize() {
  std::size_t size = 0;
  host->perform([&size](MeetingMediaHost& self) { size = self.secretSize(); });
  // The task writes to the local `size`, so it must have run before this function returns.
  run();
  return size;
}

MemoryMediaPhone::MemoryMediaPhone(MediaHostRig& rig, std::optional<Bytes> clientNonce)
    : rig(rig), end(rig.connect()), stream(testMediaSecret(), std::move(clientNonce)) {}

void MemoryMediaPhone::send(ByteView bytes) {
  end->deliver(bytes);
  rig.run();
}

std::vector<phone::MediaFrame> MemoryMediaPhone::received() {
  stream.append(end->takeSent());
  std::vector<phone::MediaFrame> frames;
  while (auto frame = stream.next()) frames.push_back(std::move(*frame));
  return frames;
}

std::vector<nlohmann::json> MemoryMediaPhone::controls() {
  std::vector<nlohmann::json> messages;
  // Takes everything the host has sent, so sound packets in between are lost to a later
  // received().
  for (const auto& frame : received()) {
    if (auto message = phone::controlOf(frame)) messages.push_back(std::move(*message));
  }
  return messages;
}

bool MemoryMediaPhone::accept() {
  sendNonce();
  // Not a leftover: this reads the server nonce, without which the stream has no keys to seal the
  // hello with.
  received();
  if (!stream.keyed()) return false;
  send(stream.hello());
  const auto replies = controls();
  return replies.size() == 1 && replies[0].value("type", "") == "mediaAccepted";
}

void MemoryMediaPhone::request(bool sound, bool microphone, bool camera) {
  send(stream.state(sound, microphone, camera));
  // The request is already with the host, so the same three flags can be granted in full. The
  // resulting status is left for the caller to read.
  rig.host->updateStatus({sound, microphone, camera}, "Meeting on.");
  rig.run();
}

}  // namespace tessavue::testing
