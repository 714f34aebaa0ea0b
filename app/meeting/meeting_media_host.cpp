#include "app/meeting/meeting_media_host.hpp"

#include <cmath>
#include <stdexcept>

#include "app/meeting/meeting_wire.hpp"
#include "app/session/network_queue.hpp"
#include "app/session/tcp_transport.hpp"
#include "app/session/wire_error.hpp"
#include "common/big_endian.hpp"
#include "common/log.hpp"

namespace tessavue {
namespace {

using nlohmann::json;

constexpr double tickInterval = 1.0;
// Admissions are remembered for a minute; five of them hold off further phones until the oldest is
// older than that, so a foreign client cannot occupy the one slot by reconnecting.
constexpr double admissionWindowSeconds = 60.0;
constexpr std::size_t admissionLimit = 5;
// A phone has this long from admission to send its nonce and "mediaHello"; a silent client frees
// the slot.
constexpr double authenticationTimeoutSeconds = 5.0;
// An accepted phone sends something (a "mediaPing" will do) at least this often.
constexpr double idleTimeoutSeconds = 35.0;
// A frame the network has not taken after this long means the phone stopped reading.
constexpr double stalledSendSeconds = 5.0;
constexpr double microphoneWindowSeconds = 5.0;
constexpr std::size_t receiveLength = 65536;
// 16 controls waiting: the phone is too slow and queueing would grow without bound.
constexpr std::size_t maximumQueuedMessages = 16;
// Sound is latest-biased: beyond five waiting packets (100 ms) the oldest goes.
constexpr std::size_t maximumQueuedAudio = 5;
// 20 ms of 48 kHz stereo 16-bit sound.
constexpr std::size_t maximumAudioPacketBytes = 3840;
constexpr std::size_t audioFrameBytes = 4;
constexpr std::size_t lengthFieldSize = 4;
constexpr std::size_t microphoneChannels = 1;
constexpr double sampleScale = 32768.0;

const std::string couldNotStart = "Meeting connection could not start.";
const std::string couldNotVerify = "Meeting connection could not be verified.";
const std::string interrupted = "Meeting connection interrupted.";
const std::string ended = "Meeting connection ended.";
const std::string tooSlow = "Meeting connection is too slow.";
const std::string timedOut = "Meeting connection timed out.";
const std::string sharingStopped = "Meeting sharing stopped.";

struct MicrophoneHealth {
  double windowStartedAt = 0;
  std::uint64_t packets = 0;
  std::uint64_t samples = 0;
  std::uint64_t nonzero = 0;
  double squaredSum = 0;
  double peak = 0;

  void restart(double time) { *this = MicrophoneHealth{time}; }
};

}  // namespace

struct MeetingMediaHost::Peer {
  Peer(std::unique_ptr<SessionConnection> connection, Bytes serverNonce, double time)
      : connection(std::move(connection)),
        serverNonce(std::move(serverNonce)),
        started(time),
        lastMessage(time) {
    microphoneHealth.restart(time);
  }

  std::unique_ptr<SessionConnection> connection;
  Bytes serverNonce;
  double started;
  double lastMessage;
  Bytes buffer;
  std::unique_ptr<MeetingCipher> cipher;
  bool authenticated = false;
  MeetingMediaState requested;
  MeetingMediaState status;
  std::deque<Bytes> messages;
  // Sends whose completion has not run yet. They count against the phone only while the network
  // has not taken them (`waitingForNetwork`): completions wait behind the read being handled.
  std::size_t sendsInFlight = 0;
  // When the latest frame was handed over, which is the one the network may not have taken yet;
  // empty while none has been, so that a clock that starts at 0 is not mistaken for a send of long
  // ago.
  std::optional<double> sentAt;
  MicrophoneHealth microphoneHealth;
};

std::shared_ptr<MeetingMediaHost> MeetingMediaHost::create(
    Bytes secret, std::unique_ptr<MeetingCameraDecoding> decoder, MeetingMediaHostSeams seams) {
  auto host = std::make_shared<MeetingMediaHost>(Token{}, std::move(secret), std::move(decoder),
                                                 std::move(seams));
  host->connectDecoder();
  return host;
}

MeetingMediaHost::MeetingMediaHost(Token, Bytes secretBytes,
                                   std::unique_ptr<MeetingCameraDecoding> cameraDecoder,
                                   MeetingMediaHostSeams seams)
    : queue(std::move(seams.queue)),
      transport(std::move(seams.transport)),
      clock(seams.clock ? seams.clock : &SystemClock::shared()),
      makeNonce(seams.makeNonce ? std::move(seams.makeNonce) : &MeetingWire::randomNonce),
      listenerPort(seams.port),
      secret(std::move(secretBytes)),
      decoder(std::move(cameraDecoder)) {
  if (!decoder) throw std::invalid_argument("MeetingMediaHost needs a camera decoder");
  if (!queue) {
    auto network = std::make_shared<NetworkQueue>(meetingNetworkQueueLabel);
    if (!transport) transport = std::make_shared<TcpSessionTransport>(network->context());
    queue = std::move(network);
  }
  if (!transport) {
    auto* network = dynamic_cast<NetworkQueue*>(queue.get());
    if (!network) throw std::invalid_argument("TCP needs the host's queue to be a NetworkQueue");
    transport = std::make_shared<TcpSessionTransport>(network->context());
  }
}

MeetingMediaHost::~MeetingMediaHost() {
  timer.reset();
  if (listener) listener->cancel();
  if (peer) peer->connection->cancel();
}

void MeetingMediaHost::connectDecoder() {
  // Set once, before any submit, so the decoder's threads never see the handlers change. They hop
  // to the queue before touching any state; there the frame reaches only the current, accepted
  // phone with the camera granted. The queue is held weakly as well: the host's last reference is
  // then never dropped on a decoder thread, which the decoder's own teardown would wait for.
  const std::weak_ptr<MeetingMediaHost> weak = weak_from_this();
  const std::weak_ptr<MainQueue> weakQueue = queue;
  decoder->onFrame = [weak, weakQueue](std::shared_ptr<const BGRAImage> frame,
                                       std::uint64_t timestamp) {
    if (auto target = weakQueue.lock()) {
      target->post([weak, frame = std::move(frame), timestamp]() mutable {
        if (auto self = weak.lock()) self->forwardDecodedFrame(std::move(frame), timestamp);
      });
    }
  };
  decoder->onNeedsKeyframe = [weak, weakQueue] {
    if (auto target = weakQueue.lock()) {
      target->post([weak] {
        if (auto self = weak.lock()) self->forwardKeyframeRequest();
      });
    }
  };
}

template <typename Work>
void MeetingMediaHost::enqueue(Work work) {
  queue->post([weak = weak_from_this(), work = std::move(work)]() mutable {
    if (auto self = weak.lock()) work(*self);
  });
}

// MARK: public operations

void MeetingMediaHost::start() {
  enqueue([](MeetingMediaHost& self) { self.startOnQueue(); });
}

void MeetingMediaHost::stop() {
  enqueue([](MeetingMediaHost& self) { self.stopOnQueue(sharingStopped); });
}

void MeetingMediaHost::updateStatus(MeetingMediaState state, std::string message) {
  enqueue([state, message = std::move(message)](MeetingMediaHost& self) {
    self.updateStatusOnQueue(state, message);
  });
}

void MeetingMediaHost::perform(std::function<void(MeetingMediaHost&)> work) {
  enqueue(std::move(work));
}

void MeetingMediaHost::submitAudio(Bytes pcm, std::uint64_t timestamp) {
  if (pcm.empty() || pcm.size() > maximumAudioPacketBytes || pcm.size() % audioFrameBytes != 0) {
    return;
  }
  bool drainWaiting = false;
  {
    std::lock_guard guard(submissionLock);
    if (audioSubmissions.size() >= maximumQueuedAudio) audioSubmissions.pop_front();
    audioSubmissions.push_back({std::move(pcm), timestamp});
    drainWaiting = drainScheduled;
    drainScheduled = true;
  }
  // However fast packets arrive, at most one drain waits on the queue.
  if (!drainWaiting) {
    enqueue([](MeetingMediaHost& self) { self.pump(true); });
  }
}

// MARK: listener, admission, tick, close, stop

void MeetingMediaHost::startOnQueue() {
  if (stopped || listener || secret.size() != MeetingWire::secretSize) return;
  std::unique_ptr<SessionListener> created;
  try {
    created = transport->makeListener(listenerPort);
  } catch (const std::exception&) {
    stopOnQueue(couldNotStart);
    return;
  }
  listener = std::move(created);
  const std::weak_ptr<MeetingMediaHost> weak = weak_from_this();
  listener->setStateHandler([weak](SessionListener::State state, const std::string&) {
    if (auto self = weak.lock()) self->listenerChanged(state);
  });
  listener->setNewConnectionHandler([weak](std::unique_ptr<SessionConnection> connection) {
    if (auto self = weak.lock()) {
      self->accept(std::move(connection));
    } else {
      connection->cancel();
    }
  });
  listener->start();
  timer = queue->every(tickInterval, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

void MeetingMediaHost::listenerChanged(SessionListener::State state) {
  // The host listens once in its life: a listener it dropped has nothing more to say.
  if (!listener) return;
  if (state == SessionListener::State::ready) {
    const auto port = listener->port();
    if (port != 0 && onListening) onListening(port);
    return;
  }
  stopOnQueue(couldNotStart);
}

void MeetingMediaHost::stopOnQueue(const std::string& reason) {
  if (stopped) return;
  stopped = true;
  if (listener) {
    listener->cancel();
    listener.reset();
  }
  timer.reset();
  const auto current = peer;
  if (current) close(current, reason);
  // Every stop is reported exactly once: by the close of an accepted phone, or here.
  if ((!current || !current->authenticated) && onClosed) onClosed(reason);
  clearAudioSubmissions();
  decoder->reset();
  // Moving an empty value in wipes the former bytes first.
  secret = crypto::SecretBytes();
}

void MeetingMediaHost::accept(std::unique_ptr<SessionConnection> connection) {
  const double time = now();
  std::erase_if(attempts,
                [time](double attempt) { return time - attempt > admissionWindowSeconds; });
  // A refused connection is cancelled at once and not recorded.
  if (stopped || peer || attempts.size() >= admissionLimit) {
    connection->cancel();
    return;
  }
  Bytes serverNonce;
  try {
    serverNonce = makeNonce();
  } catch (const std::exception&) {
    connection->cancel();
    return;
  }
  if (serverNonce.size() != MeetingWire::nonceSize) {
    connection->cancel();
    return;
  }
  attempts.push_back(time);
  auto admitted = std::make_shared<Peer>(std::move(connection), std::move(serverNonce), time);
  peer = admitted;
  const std::weak_ptr<MeetingMediaHost> weak = weak_from_this();
  const std::weak_ptr<Peer> weakPeer = admitted;
  admitted->connection->setStateHandler(
      [weak, weakPeer](SessionConnection::State state, const std::string&) {
        auto self = weak.lock();
        auto reporting = weakPeer.lock();
        if (self && reporting) self->connectionChanged(reporting, state);
      });
  admitted->connection->start();
}

void MeetingMediaHost::connectionChanged(const PeerPointer& reporting,
                                         SessionConnection::State state) {
  if (reporting != peer) return;
  if (state != SessionConnection::State::ready) {
    close(reporting, interrupted);
    return;
  }
  // The server nonce goes out raw, without a length, before anything else.
  const std::weak_ptr<MeetingMediaHost> weak = weak_from_this();
  const std::weak_ptr<Peer> weakPeer = reporting;
  reporting->connection->send(reporting->serverNonce,
                              [weak, weakPeer](std::optional<std::string> error) {
                                auto self = weak.lock();
                                auto sent = weakPeer.lock();
                                if (!self || !sent || sent != self->peer) return;
                                if (error) {
                                  self->close(sent, interrupted);
                                  return;
                                }
                                self->armReceive(sent);
                              });
}

void MeetingMediaHost::tick() {
  const auto current = peer;
  if (!current) return;
  const double time = now();
  if (current->authenticated && current->status.microphone &&
      time - current->microphoneHealth.windowStartedAt >= microphoneWindowSeconds) {
    logMicrophoneHealth(current, time);
  }
  const bool unauthenticatedTooLong =
      !current->authenticated && time - current->started > authenticationTimeoutSeconds;
  const bool idle = time - current->lastMessage > idleTimeoutSeconds;
  const bool stalled = waitingForNetwork(*current) && current->sentAt &&
                       time - *current->sentAt > stalledSendSeconds;
  if (unauthenticatedTooLong || idle || stalled) close(current, timedOut);
}

void MeetingMediaHost::logMicrophoneHealth(const PeerPointer& of, double time) {
  auto& health = of->microphoneHealth;
  const double rms = health.samples == 0
                         ? 0.0
                         : std::sqrt(health.squaredSum / static_cast<double>(health.samples));
  logCategory(
      LogLevel::info, meetingHealthSubsystem, meetingHealthCategory,
      formatLine("Microphone receive: seconds=%f packets=%llu samples=%llu nonzero=%llu "
                 "rms=%f peak=%f",
                 time - health.windowStartedAt, static_cast<unsigned long long>(health.packets),
                 static_cast<unsigned long long>(health.samples),
                 static_cast<unsigned long long>(health.nonzero), rms, health.peak));
  health.restart(time);
}

void MeetingMediaHost::close(PeerPointer closing, const std::string& reason) {
  if (!closing || closing != peer) return;  // closing twice is harmless
  closing->microphoneHealth.restart(now());
  peer.reset();
  closing->connection->setStateHandler(nullptr);
  closing->connection->cancel();
  closing->buffer.clear();
  closing->cipher.reset();
  closing->messages.clear();
  clearAudioSubmissions();
  decoder->reset();
  // A phone that never said "mediaHello" goes silently; the host keeps listening.
  if (closing->authenticated && onClosed) onClosed(reason);
}

void MeetingMediaHost::clearAudioSubmissions() {
  std::lock_guard guard(submissionLock);
  audioSubmissions.clear();
}

// MARK: receiving and dispatch

void MeetingMediaHost::armReceive(const PeerPointer& receiving) {
  const std::weak_ptr<MeetingMediaHost> weak = weak_from_this();
  const std::weak_ptr<Peer> weakPeer = receiving;
  receiving->connection->receive(receiveLength, [weak, weakPeer](Bytes data, bool isComplete,
                                                                 std::optional<std::string> error) {
    auto self = weak.lock();
    auto reporting = weakPeer.lock();
    if (self && reporting) self->received(reporting, data, isComplete, error);
  });
}

void MeetingMediaHost::received(const PeerPointer& receiving, const Bytes& data, bool isComplete,
                                const std::optional<std::string>& error) {
  if (receiving != peer) return;
  if (!data.empty()) {
    receiving->buffer.insert(receiving->buffer.end(), data.begin(), data.end());
    try {
      if (!receiving->cipher && receiving->buffer.size() >= MeetingWire::nonceSize) {
        // The first 32 bytes are the phone's nonce; whatever follows is already framed.
        const Bytes clientNonce(receiving->buffer.begin(),
                                receiving->buffer.begin() + MeetingWire::nonceSize);
        receiving->buffer.erase(receiving->buffer.begin(),
                                receiving->buffer.begin() + MeetingWire::nonceSize);
        receiving->cipher = std::make_unique<MeetingCipher>(secret.view(), receiving->serverNonce,
                                                            clientNonce, /*isServer=*/true);
      }
      if (receiving->cipher) readFrames(receiving);
    } catch (...) {
      // The specific failure is never shown, logged or sent; the phone only sees the end.
      close(receiving, couldNotVerify);
      return;
    }
    // A frame closed the connection: nothing more is read from it.
    if (receiving != peer) return;
  }
  if (isComplete || error) {
    close(receiving, ended);
    return;
  }
  armReceive(receiving);
}

void MeetingMediaHost::readFrames(const PeerPointer& from) {
  std::size_t consumed = 0;
  while (true) {
    const Bytes& buffer = from->buffer;
    const std::size_t available = buffer.size() - consumed;
    if (available < lengthFieldSize) break;
    const std::size_t length =
        decodeBigEndianUInt32(ByteView(buffer).subspan(consumed, lengthFieldSize));
    const std::size_t limit = from->authenticated ? MeetingWire::maximumFrameSize
                                                  : MeetingWire::maximumUnacceptedFrameSize;
    // Refused as soon as the length arrives, before the body is waited for.
    if (length < MeetingWire::minimumFrameSize || length > limit) {
      throw WireError::invalid("Invalid meeting frame.");
    }
    if (available < lengthFieldSize + length) break;
    auto opened = from->cipher->open(ByteView(buffer).subspan(consumed + lengthFieldSize, length));
    consumed += lengthFieldSize + length;
    handle(from, std::move(opened));
    // The frame closed the connection, which emptied the buffer: what follows is not handled.
    if (from != peer) return;
    from->lastMessage = now();
  }
  from->buffer.erase(from->buffer.begin(), from->buffer.begin() + static_cast<long>(consumed));
}

void MeetingMediaHost::handle(const PeerPointer& from, MeetingCipher::Opened frame) {
  if (!from->authenticated) {
    if (frame.type != MeetingWire::controlType ||
        MeetingWire::parseControl(frame.payload)["type"] != "mediaHello") {
      throw WireError::invalid("Meeting approval required.");
    }
    from->authenticated = true;
    sendControl({{"type", "mediaAccepted"}}, from);
    return;
  }
  switch (frame.type) {
    case MeetingWire::cameraType:
      handleCamera(from, frame.payload);
      break;
    case MeetingWire::audioType:
      handleMicrophone(from, frame.payload);
      break;
    case MeetingWire::controlType:
      handleControl(from, frame.payload);
      break;
    default:
      throw WireError::invalid("Unknown meeting frame.");
  }
}

void MeetingMediaHost::handleCamera(const PeerPointer& from, ByteView payload) {
  const auto camera = MeetingWire::parseCamera(payload);
  // Frames of a camera not granted still count as activity, but are not decoded.
  if (!from->status.camera) return;
  decoder->submit(camera.annexB, camera.flags, camera.timestamp);
}

void MeetingMediaHost::handleMicrophone(const PeerPointer& from, ByteView payload) {
  const auto audio = MeetingWire::parseAudio(payload, microphoneChannels);
  if (!from->status.microphone) return;
  auto& health = from->microphoneHealth;
  ++health.packets;
  for (std::size_t i = 0; i + 1 < audio.pcm.size(); i += 2) {
    const auto sample =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(audio.pcm[i]) |
                                  static_cast<std::uint16_t>(audio.pcm[i + 1] << 8));
    ++health.samples;
    if (sample != 0) ++health.nonzero;
    const double x = sample / sampleScale;
    health.squaredSum += x * x;
    health.peak = std::max(health.peak, std::fabs(x));
  }
  if (onMicrophone) onMicrophone(Bytes(audio.pcm.begin(), audio.pcm.end()), audio.timestamp);
}

void MeetingMediaHost::handleControl(const PeerPointer& from, ByteView payload) {
  const json message = MeetingWire::parseControl(payload);
  const auto& type = message["type"].get_ref<const std::string&>();
  if (type == "mediaState") {
    const auto requested = MeetingMediaState::parse(message);
    from->requested = requested;
    // Granted media can only fall here; they rise with the owner's next status.
    from->status = from->status & requested;
    if (!from->status.microphone) from->microphoneHealth.restart(now());
    if (!requested.sound) clearAudioSubmissions();
    if (!requested.camera) decoder->reset();
    if (onRequestedState) onRequestedState(requested);
  } else if (type == "mediaPing") {
    sendControl({{"type", "mediaPong"}}, from);
  } else {
    throw WireError::invalid("Unknown meeting control.");
  }
}

void MeetingMediaHost::updateStatusOnQueue(const MeetingMediaState& state,
                                           const std::string& message) {
  const auto current = peer;
  if (!current || !current->authenticated) return;
  const auto granted = state & current->requested;
  const bool microphoneWasGranted = current->status.microphone;
  current->status = granted;
  if (!(microphoneWasGranted && granted.microphone)) current->microphoneHealth.restart(now());
  if (!granted.sound) clearAudioSubmissions();
  if (!granted.camera) decoder->reset();
  sendControl(MeetingWire::statusMessage(message, granted), current);
}

void MeetingMediaHost::forwardDecodedFrame(std::shared_ptr<const BGRAImage> frame,
                                           std::uint64_t timestamp) {
  const auto current = peer;
  if (!current || !current->authenticated || !current->status.camera) return;
  if (onCamera) onCamera(std::move(frame), timestamp);
}

void MeetingMediaHost::forwardKeyframeRequest() {
  const auto current = peer;
  if (!current || !current->authenticated || !current->status.camera) return;
  sendControl({{"type", "cameraKeyframe"}}, current);
}

// MARK: sending

void MeetingMediaHost::sendControl(const json& message, const PeerPointer& to) {
  if (!to || to != peer) return;
  std::string text;
  try {
    text = message.dump();
  } catch (const std::exception&) {
    return;  // not serialisable: dropped
  }
  if (text.size() > MeetingWire::maximumControlSize) return;
  if (to->messages.size() >= maximumQueuedMessages) {
    close(to, tooSlow);
    return;
  }
  to->messages.push_back(bytesOf(text));
  pump(false);
}

void MeetingMediaHost::pump(bool asDrain) {
  if (asDrain) {
    std::lock_guard guard(submissionLock);
    drainScheduled = false;
  }
  const auto current = peer;
  while (current && current == peer && current->authenticated && current->cipher) {
    // One frame at a time may wait for the network: a control goes as soon as the network took
    // the frame before it, however many a read brought. Sound goes one frame at a time, each
    // completion pulling the next, so a control never waits behind more than one sound packet.
    const bool control = !current->messages.empty();
    if (control ? waitingForNetwork(*current) : current->sendsInFlight > 0) return;
    if (!sendNext(current)) return;
  }
}

bool MeetingMediaHost::sendNext(const PeerPointer& current) {
  std::uint8_t type = MeetingWire::controlType;
  Bytes payload;
  Bytes timestamp;  // before the sound, which stays where it is
  // Controls overtake waiting sound, so a status or a pong is never stuck behind audio.
  if (!current->messages.empty()) {
    payload = std::move(current->messages.front());
    current->messages.pop_front();
  } else {
    AudioSubmission packet;
    {
      std::lock_guard guard(submissionLock);
      if (!current->status.sound) audioSubmissions.clear();
      if (audioSubmissions.empty()) return false;
      packet = std::move(audioSubmissions.front());
      audioSubmissions.pop_front();
    }
    type = MeetingWire::audioType;
    timestamp = encodeBigEndianUInt64(packet.timestamp);
    payload = std::move(packet.pcm);
  }
  // Sealed straight into the framed message, in the memory of an earlier send that has left: the
  // payload is not copied, nor the sealed frame, and no fresh pages are mapped per frame.
  Bytes message = current->connection->takeSpareBuffer();
  message.clear();
  try {
    const ByteView parts[] = {timestamp, payload};
    message.reserve(lengthFieldSize + MeetingWire::minimumFrameSize + timestamp.size() +
                    payload.size());
    message.resize(lengthFieldSize);
    current->cipher->seal(type, parts, message);
    const Bytes length =
        encodeBigEndianUInt32(static_cast<std::uint32_t>(message.size() - lengthFieldSize));
    std::copy(length.begin(), length.end(), message.begin());
  } catch (const std::exception&) {
    close(current, ended);
    return false;
  }
  ++current->sendsInFlight;
  current->sentAt = now();
  const std::weak_ptr<MeetingMediaHost> weak = weak_from_this();
  const std::weak_ptr<Peer> weakPeer = current;
  current->connection->send(std::move(message), [weak, weakPeer](std::optional<std::string> error) {
    auto self = weak.lock();
    auto sending = weakPeer.lock();
    if (self && sending) self->finishSend(sending, error);
  });
  return true;
}

bool MeetingMediaHost::waitingForNetwork(const Peer& of) {
  return of.sendsInFlight > 0 && of.connection->untakenSends() > 0;
}

void MeetingMediaHost::finishSend(const PeerPointer& sending,
                                  const std::optional<std::string>& error) {
  if (sending != peer) return;
  if (sending->sendsInFlight > 0) --sending->sendsInFlight;
  if (error) {
    close(sending, interrupted);
    return;
  }
  // A frame the network had not taken held the rest back; its completion pulls the next.
  pump(false);
}

}  // namespace tessavue
