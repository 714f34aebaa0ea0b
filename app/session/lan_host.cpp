#include "app/session/lan_host.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "app/session/host_name.hpp"
#include "app/session/network_queue.hpp"
#include "app/session/protocol_labels.hpp"
#include "app/session/tcp_transport.hpp"
#include "app/session/wire_error.hpp"
#include "common/base64.hpp"
#include "common/big_endian.hpp"
#include "common/game_input_command.hpp"
#include "common/json_nesting.hpp"
#include "common/json_number.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace tessavue {
namespace {

using nlohmann::json;

// A screen frame as it goes on the wire, length prefix and all, sealed into one buffer of the
// final size, in the memory of an earlier send that has left: the JPEG is neither copied into a
// payload first nor framed by another copy after, and no fresh pages are mapped per frame. The
// buffer is brought to the exact size without clearing it first (only bytes beyond its old size
// are zeroed) and every byte is then written, so nothing of the earlier message remains.
Bytes sealedVideoMessage(SessionCrypto& crypto, std::uint8_t kind,
                         std::span<const ByteView> bodyParts, Bytes message) {
  std::size_t bodySize = 0;
  for (ByteView part : bodyParts) bodySize += part.size();
  const std::size_t sealedSize = SessionCrypto::sealedSize(bodySize);
  message.resize(framePrefixSize + sealedSize);
  const auto length = bigEndianUInt32Bytes(static_cast<std::uint32_t>(sealedSize));
  static_assert(length.size() == framePrefixSize);
  std::copy(length.begin(), length.end(), message.begin());
  crypto.seal(kind, bodyParts, std::span<std::uint8_t>(message).subspan(framePrefixSize));
  return message;
}

// The time limits below are checked once per tick, so a phone may overstay one by up to about a
// second.
constexpr double tickInterval = 1.0;
// Failed attempts are remembered for a minute; five of them lock out new phones until the oldest
// is older than that, so a code cannot be guessed by reconnecting quickly.
constexpr double attemptWindowSeconds = 60.0;
constexpr std::size_t attemptLimit = 5;
// Two admitted connections are always at least this far apart.
constexpr double admissionSpacingSeconds = 2.0;
// A phone has this long from admission to finish the key agreement ...
constexpr double keyAgreementTimeoutSeconds = 15.0;
// ... and this long to be approved (the user needs time to compare and approve the code).
constexpr double approvalTimeoutSeconds = 120.0;
// An approved phone sends something (a "ping" will do) at least this often.
constexpr double idleTimeoutSeconds = 35.0;
// The phone has this long to read "denied" before the connection ends anyway.
constexpr double declineCloseSeconds = 1.0;
// 64 sends the network has not taken because the phone does not read: beyond this the phone is
// too slow and queueing would grow without bound. Sends the network took count no more, even while
// their completions wait behind the read the host is handling.
constexpr std::size_t maximumOutstandingSends = 64;
constexpr std::size_t receiveLength = 65536;
// A command is a small JSON object; nothing the phone sends needs more.
constexpr std::size_t maximumSealedJSONSize = 8192;
constexpr double protocolVersion = 2;
constexpr std::uint8_t jsonKind = 1;
constexpr std::size_t commitmentSize = 32;
constexpr std::size_t nonceSize = 32;
// Includes the leading 0x04 byte that handleHello() checks.
constexpr std::size_t publicKeySize = 65;
constexpr std::size_t proofSize = 32;
constexpr std::size_t trustedIDTextLength = 24;
constexpr std::size_t phoneNameCharacterLimit = 80;
constexpr const char* defaultPhoneName = "Android device";

// The two kinds a screen frame can be sealed as. Legacy frames go out one at a time, guarded by
// videoBusy; numbered ones go through VideoFrameWindow and wait for acknowledgements. A phone gets
// legacy frames until it sends "videoReady".
constexpr std::uint8_t legacyFrameKind = 2;
constexpr std::uint8_t numberedFrameKind = 3;
const std::string screenConnectionFailed = "Screen connection failed.";
const std::string couldNotVerify = "Connection could not be verified. Pair again.";
const std::string declined = "Pairing declined on the Mac.";
const std::string tooManyDevices =
    "You’ve remembered 20 devices. Forget a device in Devices before pairing another.";

// The types handleApproved() hands to onCommand. A type that is neither here nor handled by name
// in handle() or handleApproved() ends the connection.
const std::vector<std::string> commandTypes = {"move", "click", "touch",    "scroll",
                                               "text", "key",   "shortcut", "gameInput"};

json parseObject(const Bytes& body) {
  // The JSON reader ends its input at a NUL byte and would ignore whatever follows; a body with a
  // NUL anywhere is not a JSON text, so it is refused before it is read.
  if (std::find(body.begin(), body.end(), std::uint8_t{0}) != body.end()) {
    throw WireError::invalid("Invalid message.");
  }
  // Values nested deeper than any message are refused before the reader builds them.
  if (!jsonNestingWithin(body)) throw WireError::invalid("Invalid message.");
  // Throws on anything unparsable, a number beyond a double (1e400) included.
  json message = json::parse(body.begin(), body.end());
  if (!message.is_object()) throw WireError::invalid("Invalid message.");
  return message;
}

// The id of a frame acknowledgement in the compact form a JSON writer gives it, in either key
// order: {"type":"frameAck","id":N} or {"id":N,"type":"frameAck"}, N a decimal integer of 1 to 16
// digits without a leading zero. The phone sends one for every frame, so this form is read
// directly; for it the JSON reader would give exactly this message. Nothing for any other text,
// which then goes through the reader and the usual checks.
std::optional<std::uint64_t> compactFrameAckID(ByteView body) {
  constexpr std::string_view typeFirst = R"({"type":"frameAck","id":)";
  constexpr std::string_view typeFirstEnd = "}";
  constexpr std::string_view idFirst = R"({"id":)";
  constexpr std::string_view idFirstEnd = R"(,"type":"frameAck"})";
  // 2^53 - 1, the largest id, has 16 digits.
  constexpr std::size_t maximumDigits = 16;
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  std::string_view digits;
  if (text.size() > typeFirst.size() + typeFirstEnd.size() && text.starts_with(typeFirst) &&
      text.ends_with(typeFirstEnd)) {
    digits = text.substr(typeFirst.size(), text.size() - typeFirst.size() - typeFirstEnd.size());
  } else if (text.size() > idFirst.size() + idFirstEnd.size() && text.starts_with(idFirst) &&
             text.ends_with(idFirstEnd)) {
    digits = text.substr(idFirst.size(), text.size() - idFirst.size() - idFirstEnd.size());
  } else {
    return std::nullopt;
  }
  if (digits.size() > maximumDigits || digits.front() == '0') return std::nullopt;
  std::uint64_t id = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  return id;
}

// A missing field and one of another type both give null. The pointer leads into the message, so
// it may be used only while that message lives unchanged.
const std::string* stringField(const json& message, const char* key) {
  const auto found = message.find(key);
  if (found == message.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

// Strict base64 of exactly `size` bytes.
std::optional<Bytes> bytesField(const json& message, const char* key, std::size_t size) {
  const auto* text = stringField(message, key);
  if (!text) return std::nullopt;
  auto decoded = base64Decode(*text);
  if (!decoded || decoded->size() != size) return std::nullopt;
  return decoded;
}

// An absent id equals nothing, so forgetting a phone never closes a connection that named no id.
bool equalBytes(const std::optional<Bytes>& a, const Bytes& b) { return a && *a == b; }

// The name the desktop shows: the phone's "deviceName" without control and format characters.
// Removing a joiner can split one character into several, so the result is cut again to the limit
// a remembered phone's name must keep.
std::string cleanPhoneName(const std::string& deviceName) {
  const std::string cleaned = removeControlAndFormatCharacters(deviceName);
  if (cleaned.empty()) return defaultPhoneName;
  return prefixCharacters(cleaned, phoneNameCharacterLimit);
}

void cleanseText(std::string& text) {
  crypto::cleanse({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

// One connection from admission to close. Its phase is not stored but follows from the fields:
// without identity and crypto it waits for "commit", with identity for "hello", and with crypto
// for "resume" if challengedTrust, for "confirm" if pairingRequired, or for commands once
// approved. Callbacks hold it weakly or compare it with peer, since a shared pointer can outlive
// the close.
struct LANHost::Peer {
  Peer(Uuid id, std::unique_ptr<SessionConnection> connection, const Clock& clock)
      : id(id),
        connection(std::move(connection)),
        started(clock.uptime()),
        lastMessage(started),
        video(clock) {}

  Uuid id;
  std::unique_ptr<SessionConnection> connection;
  // Admission time, never moved afterwards. Both the key agreement limit and the approval limit
  // count from it.
  double started;
  // Moved after each handled message and at approval. tick() looks at it only for an approved
  // phone.
  double lastMessage;
  FrameReader buffer;
  std::optional<EphemeralIdentity> identity;
  // What the phone promised in its commit; handleHello() recomputes it from the revealed key and
  // nonce, then drops it.
  std::optional<Bytes> clientCommitment;
  std::unique_ptr<SessionCrypto> crypto;
  std::string name = defaultPhoneName;
  // Set by the phone's "confirm" message. approveOnQueue() ignores the user's approval until then.
  bool confirmed = false;
  bool approved = false;
  // A decline is under way: the connection is still open so that "denied" can be read, but
  // messages are ignored and approval is refused.
  bool closing = false;
  bool videoBusy = false;          // a legacy frame is being sent
  bool acknowledgedVideo = false;  // the phone chose numbered, acknowledged frames
  bool mediaReady = false;
  // Stays false until a status allows the screen, and drainVideo() discards frames while it is
  // false.
  bool screenAllowed = false;
  VideoFrameWindow video;
  // The id the phone claimed in its commit, not yet proven. activeTrustedID is set only when the
  // phone is approved.
  std::optional<Bytes> requestedTrustedID;
  std::optional<Bytes> activeTrustedID;
  bool challengedTrust = false;
  bool pairingRequired = false;
};

std::shared_ptr<LANHost> LANHost::create(std::shared_ptr<TrustedDeviceStore> trustStore,
                                         std::uint16_t listenerPort, bool advertise,
                                         LANHostSeams seams) {
  return std::make_shared<LANHost>(Token{}, std::move(trustStore), listenerPort, advertise,
                                   std::move(seams));
}

LANHost::LANHost(Token, std::shared_ptr<TrustedDeviceStore> trustStore, std::uint16_t listenerPort,
                 bool advertise, LANHostSeams seams)
    : queue(std::move(seams.queue)),
      transport(std::move(seams.transport)),
      advertiser(std::move(seams.advertiser)),
      clock(seams.clock ? seams.clock : &SystemClock::shared()),
      makeIdentity(seams.makeIdentity ? std::move(seams.makeIdentity) : &EphemeralIdentity::create),
      makeSessionID(seams.makeSessionID ? std::move(seams.makeSessionID) : &Uuid::random),
      name(seams.hostName ? cleanHostName(*seams.hostName) : readHostName()),
      trustStore(std::move(trustStore)),
      listenerPort(listenerPort),
      advertise(advertise) {
  // Needs this-> because the parameter of the same name has already been moved from and would be
  // null.
  if (!this->trustStore) throw std::invalid_argument("LANHost needs a remembered-phone store");
  if (!queue) {
    auto network = std::make_shared<NetworkQueue>();
    if (!transport) transport = std::make_shared<TcpSessionTransport>(network->context());
    queue = std::move(network);
  }
  // Reached only with a queue from the caller, as the branch above settles both. The TCP transport
  // must run on that queue's own context, which only a NetworkQueue offers.
  if (!transport) {
    auto* network = dynamic_cast<NetworkQueue*>(queue.get());
    if (!network) throw std::invalid_argument("TCP needs the host's queue to be a NetworkQueue");
    transport = std::make_shared<TcpSessionTransport>(network->context());
  }
  if (!advertiser && advertise) advertiser = makeSystemServiceAdvertiser();
}

LANHost::~LANHost() {
  // Timers first: their work must not run against a host being torn down.
  timer.reset();
  declineTimer.reset();
  if (listener) listener->cancel();
  if (peer) peer->connection->cancel();
  // listener is still set only if tearDownListener() has not run, and that function does its own
  // withdrawal. close() is not called here, so destruction reports nothing through onClosed.
  if (advertiser && listener) advertiser->withdraw();
}

template <typename Work>
void LANHost::enqueue(Work work) {
  // The weak pointer keeps queued work from prolonging the host's life: work that comes up after
  // the host is gone is dropped. It also means the host must be owned by a shared_ptr, as create()
  // arranges.
  queue->post([weak = weak_from_this(), work = std::move(work)]() mutable {
    if (auto self = weak.lock()) work(*self);
  });
}

std::uint16_t LANHost::port() const {
  // The port is written on the queue but may be asked for from another thread. tearDownListener()
  // sets it back to 0.
  std::lock_guard guard(portLock);
  return boundPort;
}

// MARK: public operations

void LANHost::start() {
  enqueue([](LANHost& self) { self.startHosting(); });
}

void LANHost::stop() {
  enqueue([](LANHost& self) { self.stopHosting(); });
}

void LANHost::approve(Uuid session) {
  enqueue([session](LANHost& self) { self.approveOnQueue(session); });
}

void LANHost::deny(Uuid session) {
  enqueue([session](LANHost& self) { self.denyOnQueue(session); });
}

void LANHost::forget(Bytes trustedID) {
  enqueue([trustedID = std::move(trustedID)](LANHost& self) { self.forgetOnQueue(trustedID); });
}

void LANHost::refreshTrustedDevices() {
  enqueue([](LANHost& self) { self.reportTrustedDevices(); });
}

void LANHost::disconnect(std::optional<Uuid> session, std::string reason) {
  enqueue([session, reason = std::move(reason)](LANHost& self) {
    const auto current = self.peer;
    // Without a session id whichever phone is connected is closed. With one, a request that comes
    // up after another phone was admitted leaves that phone alone.
    if (current && (!session || *session == current->id)) self.close(current, reason);
  });
}

void LANHost::sendStatus(Uuid session, bool screenAllowed, bool inputAllowed, std::string message) {
  enqueue([=, message = std::move(message)](LANHost& self) {
    const auto current = self.peer;
    // A status for a phone still pairing is dropped, not queued.
    if (!current || current->id != session || !current->approved) return;
    current->screenAllowed = screenAllowed;
    // Frames captured before the screen was disallowed must not go out later, when it is allowed
    // again. Those submitted from now on are discarded by drainVideo().
    if (!screenAllowed) self.dropWaitingVideo(current);
    self.sendSealed({{"type", "status"},
                     {"screenAllowed", screenAllowed},
                     {"inputAllowed", inputAllowed},
                     {"gameInput", true},
                     {"message", message}},
                    current);
  });
}

void LANHost::sendMediaOffer(Uuid session, std::uint16_t port, Bytes secret) {
  enqueue([=, secret = crypto::SecretBytes(std::move(secret))](LANHost& self) {
    const auto current = self.peer;
    // An offer goes only to an approved phone that asked with "mediaReady"; anything else, a
    // secret of another length or port 0 included, is dropped silently.
    if (!current || current->id != session || !current->approved || !current->mediaReady ||
        current->closing || secret.size() != 32 || port == 0) {
      return;
    }
    json offer = {{"type", "mediaOffer"}, {"port", port}, {"secret", base64Encode(secret.view())}};
    self.sendSealed(offer, current, {}, /*carriesSecret=*/true);
    // The JSON tree holds its own base64 copy of the secret. sendSealed() wipes the serialised
    // text, and this wipes the field it was made from.
    cleanseText(offer["secret"].get_ref<std::string&>());
  });
}

// MARK: listener, admission, tick, close

void LANHost::startHosting() {
  // Starting while already listening changes nothing and reports nothing.
  if (listener) return;
  std::unique_ptr<SessionListener> created;
  try {
    created = transport->makeListener(listenerPort);
  } catch (const std::exception& error) {
    if (onListening) onListening(false, std::string(error.what()));
    return;
  }
  listener = std::move(created);
  // Both handlers carry the number of the listener they were made for. After a stop and a new
  // start, a late call carrying 3 finds the counter at 4 and is ignored, or its connection
  // cancelled.
  const auto generation = ++listenerGeneration;
  const auto weak = weak_from_this();
  listener->setStateHandler(
      [weak, generation](SessionListener::State state, const std::string& error) {
        if (auto self = weak.lock()) self->listenerChanged(generation, state, error);
      });
  listener->setNewConnectionHandler(
      [weak, generation](std::unique_ptr<SessionConnection> connection) {
        if (auto self = weak.lock()) {
          self->admit(generation, std::move(connection));
        } else {
          // Nobody is left to own the connection, so it is ended here.
          connection->cancel();
        }
      });
  // The handlers are set before this call so that the first state change or connection is not
  // missed.
  listener->start();
  timer = queue->every(tickInterval, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

void LANHost::stopHosting() { tearDownListener("Sharing stopped.", std::nullopt); }

// Shared by stopHosting() and a failing listener. Without a listener it still clears the port and
// the timer, closes a phone and reports onListening(false), so stopping twice reports twice.
void LANHost::tearDownListener(const std::string& reason, const std::optional<std::string>& error) {
  if (listener) {
    listener->cancel();
    listener.reset();
    if (advertiser) advertiser->withdraw();
  }
  {
    std::lock_guard guard(portLock);
    boundPort = 0;
  }
  timer.reset();
  // The phone's close is reported before the listener's end.
  if (peer) close(peer, reason);
  if (onListening) onListening(false, error);
}

void LANHost::listenerChanged(std::uint64_t generation, SessionListener::State state,
                              const std::string& error) {
  // Also drops reports that arrive after tearDownListener() has reset the listener.
  if (!listener || generation != listenerGeneration) return;
  if (state == SessionListener::State::ready) {
    {
      // The port is stored before onListening runs, so the callback can already read it through
      // port(). The lock is released first because port() takes the same one.
      std::lock_guard guard(portLock);
      boundPort = listener->port();
    }
    if (advertise && advertiser) {
      advertiser->publish(serviceInstanceName(name), sessionServiceType, listener->port());
    }
    if (onListening) onListening(true, std::nullopt);
    return;
  }
  // Every state other than ready ends hosting, and a connected phone is closed with it.
  tearDownListener("Network listener stopped.", error);
}

void LANHost::admit(std::uint64_t generation, std::unique_ptr<SessionConnection> connection) {
  // A refused connection is cancelled at once: nothing is sent, nothing reported.
  if (!listener || generation != listenerGeneration) {
    connection->cancel();
    return;
  }
  const double time = now();
  // At time 100 an attempt from 39 is dropped, being 61 seconds old, while one from exactly 40
  // still counts. close() adds the entries, one for each connection that ends unapproved.
  std::erase_if(attempts, [time](double attempt) { return time - attempt > attemptWindowSeconds; });
  if (peer || attempts.size() >= attemptLimit) {
    connection->cancel();
    return;
  }
  if (lastAttempt && time - *lastAttempt < admissionSpacingSeconds) {
    connection->cancel();
    return;
  }
  // Only an admitted connection moves this time, so refused ones cannot keep pushing the next
  // admission back. After an admission at 10, one at 11.5 is refused and one at 12 gets in.
  lastAttempt = time;
  auto admitted = std::make_shared<Peer>(makeSessionID(), std::move(connection), *clock);
  peer = admitted;
  const std::weak_ptr<LANHost> weak = weak_from_this();
  // The handler is stored in the connection, which the Peer owns. A shared pointer in it would
  // form a cycle and keep both alive.
  const std::weak_ptr<Peer> weakPeer = admitted;
  admitted->connection->setStateHandler(
      [weak, weakPeer](SessionConnection::State state, const std::string&) {
        auto self = weak.lock();
        auto reporting = weakPeer.lock();
        if (self && reporting) self->connectionChanged(reporting, state);
      });
  // peer is already set at this point: connectionChanged() ignores reports for a Peer that is not
  // the current one, so an early "ready" would otherwise be lost and no read armed.
  admitted->connection->start();
}

void LANHost::connectionChanged(const PeerPointer& reporting, SessionConnection::State state) {
  if (reporting != peer) return;
  switch (state) {
    case SessionConnection::State::ready:
      // Starts the chain of reads. From here on received() asks for the next one itself, so a
      // single read is outstanding at a time.
      armReceive(reporting);
      break;
    case SessionConnection::State::failed:
      close(reporting, "Connection lost.");
      break;
    case SessionConnection::State::cancelled:
      close(reporting, "Disconnected.");
      break;
  }
}

void LANHost::tick() {
  const auto current = peer;
  if (!current) return;
  const double time = now();
  if (current->approved && current->acknowledgedVideo && current->video.statisticsDue()) {
    logVideoStatistics(current);
  }
  // crypto exists once the phone's hello has been accepted, so this covers both plaintext
  // messages.
  if (!current->crypto && time - current->started > keyAgreementTimeoutSeconds) {
    close(current, "Pairing timed out.");
  } else if (current->approved) {
    if (current->acknowledgedVideo && current->video.isStalled()) {
      close(current, "The Vela’s screen preview stopped responding. Reconnect to continue.");
    } else if (time - current->lastMessage > idleTimeoutSeconds) {
      close(current, "The Vela stopped responding.");
    }
  } else if (time - current->started > approvalTimeoutSeconds) {
    close(current, "Pairing timed out. Try again.");
  }
}

// The pointer is taken by value because tearDownListener() passes peer itself; a reference would
// be empty after the reset below.
void LANHost::close(PeerPointer closing, const std::string& reason) {
  if (!closing || closing != peer) return;  // closing twice is harmless
  // Cleared first, so that whatever the steps below set off finds this connection no longer
  // current and returns.
  peer.reset();
  {
    // Nothing of a closed connection is ever sent to a later one.
    std::lock_guard guard(videoSubmissionLock);
    if (latestVideoSubmission && latestVideoSubmission->session == closing->id) {
      latestVideoSubmission.reset();
    }
    supersededVideoSubmissions = 0;
  }
  // A decline, a timeout and a hang-up before approval all count as failed attempts. A phone that
  // was approved leaves no entry, however it ends.
  if (!closing->approved) attempts.push_back(now());
  // Without a handler the cancel cannot report back as another end of the same connection.
  closing->connection->setStateHandler(nullptr);
  closing->connection->cancel();
  closing->buffer.clear();
  closing->video = VideoFrameWindow(*clock);
  // The keys go now, although a handler further up the stack may still hold the Peer. Such a
  // handler must compare it with peer before it touches crypto again.
  closing->crypto.reset();
  closing->identity.reset();
  if (onClosed) onClosed(closing->id, reason);
}

// MARK: receiving and dispatch

void LANHost::armReceive(const PeerPointer& receiving) {
  const std::weak_ptr<LANHost> weak = weak_from_this();
  const std::weak_ptr<Peer> weakPeer = receiving;
  receiving->connection->receive(receiveLength, [weak, weakPeer](Bytes data, bool isComplete,
                                                                 std::optional<std::string> error) {
    auto self = weak.lock();
    auto reporting = weakPeer.lock();
    if (self && reporting) self->received(reporting, std::move(data), isComplete, error);
  });
}

void LANHost::received(const PeerPointer& receiving, Bytes data, bool isComplete,
                       const std::optional<std::string>& error) {
  if (receiving != peer) return;
  // Data that arrives together with the end of the stream is handled first, so a final
  // "disconnect" still gives its own reason.
  if (!data.empty()) {
    receiving->buffer.append(data);
    try {
      while (true) {
        // Chosen again for each message, since the hello just handled may have created crypto. A
        // sealed frame right behind it in the same read already gets the larger limit.
        const auto limit = receiving->crypto ? maximumSealedBodySize : maximumPlaintextBodySize;
        const auto body = receiving->buffer.next(limit);
        if (!body) break;
        handle(*body, receiving);
        // The message closed the connection: what follows it is not handled.
        if (receiving != peer) return;
        // Reached only if the message was handled without an exception, so incomplete frames do
        // not count as a sign of life.
        receiving->lastMessage = now();
      }
    } catch (...) {
      // The specific failure is never shown, logged or sent; the phone only sees the end.
      close(receiving, couldNotVerify);
      return;
    }
  }
  if (isComplete || error) {
    // While declining, the phone hanging up after reading "denied" is the expected end.
    close(receiving, receiving->closing ? declined : "Disconnected.");
    return;
  }
  // The next read is requested only after every complete message of this one, so messages are
  // handled strictly one after another.
  armReceive(receiving);
}

void LANHost::handle(const Bytes& body, const PeerPointer& from) {
  if (from->closing) return;  // a decline is under way
  if (!from->crypto) {
    const json message = parseObject(body);
    const auto version = jsonNumber(message, "version");
    if (!version || *version != protocolVersion) {
      throw WireError::invalid("Update Quenby Arc on both devices to connect.");
    }
    if (!from->identity) {
      handleCommit(message, from);
    } else {
      handleHello(message, from);
    }
    return;
  }

  const auto opened = from->crypto->open(body);
  if (opened.kind != jsonKind || opened.body.size() > maximumSealedJSONSize) {
    throw WireError::invalid("Invalid command.");
  }
  if (from->approved) {
    if (const auto id = compactFrameAckID(opened.body)) {
      handleFrameAck(*id, from);
      return;
    }
  }
  const json message = parseObject(opened.body);
  const auto* type = stringField(message, "type");
  if (!type) throw WireError::invalid("Missing command.");
  if (*type == "disconnect") {
    close(from, "Disconnected by the Vela.");
    return;
  }
  if (from->approved) {
    handleApproved(message, *type, from);
  } else if (from->challengedTrust) {
    handleResume(message, *type, from);
  } else if (from->pairingRequired) {
    if (*type != "confirm" || from->confirmed)
      throw WireError::invalid("Pairing approval required.");
    from->confirmed = true;
    if (onPairing) onPairing(from->id, from->name, from->crypto->pairingCode(), true);
  } else {
    throw WireError::invalid("Pairing approval required.");
  }
}

void LANHost::handleApproved(const json& message, const std::string& type,
                             const PeerPointer& from) {
  if (type == "ping") {
    sendSealed({{"type", "pong"}}, from);
  } else if (type == "mediaReady") {
    // Asking twice ends the connection, so onMediaReady runs at most once per session.
    if (from->mediaReady) throw WireError::invalid("Meeting connection already requested.");
    from->mediaReady = true;
    if (onMediaReady) onMediaReady(from->id);
  } else if (type == "videoReady") {
    handleVideoReady(message, from);
  } else if (type == "frameAck") {
    handleFrameAck(message, from);
  } else if (std::find(commandTypes.begin(), commandTypes.end(), type) != commandTypes.end()) {
    // Only game controls are checked here; other fields are the model's to check and drop.
    if (type == "gameInput" && !GameInputCommand::parse(message)) {
      throw WireError::invalid("Invalid game controls.");
    }
    if (onCommand) onCommand(from->id, message);
  } else {
    throw WireError::invalid("Unknown command.");
  }
}

// MARK: handshake

void LANHost::handleCommit(const json& message, const PeerPointer& from) {
  // Everything is checked before anything is stored in the Peer, so a refused commit leaves no
  // half-made handshake behind.
  const auto invalid = [] { return WireError::invalid("Invalid pairing request."); };
  const auto* type = stringField(message, "type");
  if (!type || *type != "commit") throw invalid();
  const auto* deviceName = stringField(message, "deviceName");
  if (!deviceName || deviceName->empty() || characterCount(*deviceName) > phoneNameCharacterLimit) {
    throw invalid();
  }
  auto commitment = bytesField(message, "commitment", commitmentSize);
  if (!commitment) throw invalid();
  // A commit must not already reveal what it commits to. Key and nonce belong in the hello, which
  // the phone sends after the host has committed to its own.
  if (message.contains("publicKey") || message.contains("nonce")) throw invalid();

  auto identity = makeIdentity();

  std::optional<Bytes> trustedID;
  // Without the field this is an ordinary pairing. With it, a wrong length or a non-canonical
  // encoding is an error and does not fall back to pairing.
  if (message.contains("trustedId")) {
    const auto* text = stringField(message, "trustedId");
    if (text && text->size() == trustedIDTextLength) {
      trustedID = base64DecodeCanonical(*text, trustedDeviceIDSize);
    }
    if (!trustedID) throw WireError::invalid("Invalid remembered device identifier.");
  }

  // The id enters both sides' commitments, so the phone's hello is checked against the same id it
  // named here.
  const Bytes hostCommitment = identity.commitment(protocol_labels::hostCommitmentRole, trustedID);
  from->requestedTrustedID = trustedID;
  from->identity.emplace(std::move(identity));
  from->clientCommitment = std::move(commitment);
  from->name = cleanPhoneName(*deviceName);

  json reply = {{"type", "commit"},
                {"version", 2},
                {"hostName", name},
                {"commitment", base64Encode(hostCommitment)}};
  // The id is echoed before the store is asked. Whether it is known comes out only after the key
  // agreement, in handleHello().
  if (trustedID) reply["trustedId"] = base64Encode(*trustedID);
  sendPlain(reply, from);
}

void LANHost::handleHello(const json& message, const PeerPointer& from) {
  const auto mismatch = [] { return WireError::invalid("Pairing commitment did not match."); };
  const auto* type = stringField(message, "type");
  if (!type || *type != "hello") throw mismatch();
  const auto publicKey = bytesField(message, "publicKey", publicKeySize);
  if (!publicKey || (*publicKey)[0] != 0x04) throw mismatch();
  const auto nonce = bytesField(message, "nonce", nonceSize);
  if (!nonce) throw mismatch();
  const Bytes expected = SessionCrypto::commitment(protocol_labels::clientCommitmentRole,
                                                   *publicKey, *nonce, from->requestedTrustedID);
  if (!from->clientCommitment || !crypto::constantTimeEqual(expected, *from->clientCommitment)) {
    throw mismatch();
  }

  auto sessionCrypto = std::make_unique<SessionCrypto>(*from->identity, *publicKey, *nonce,
                                                       /*isHost=*/true, from->requestedTrustedID);
  sendPlain({{"type", "hello"},
             {"version", 2},
             {"publicKey", base64Encode(from->identity->publicKeyData())},
             {"nonce", base64Encode(from->identity->nonce())}},
            from);
  if (from != peer) return;
  from->crypto = std::move(sessionCrypto);
  from->identity.reset();
  from->clientCommitment.reset();

  std::optional<TrustedDevice> remembered;
  if (from->requestedTrustedID) {
    try {
      remembered = readTrustedDevice(*from->requestedTrustedID);
    } catch (const std::exception& error) {
      if (onTrustError) onTrustError(error.what());
      throw;
    }
  }

  if (remembered && remembered->isValid()) {
    from->challengedTrust = true;
    from->name = remembered->name;
    if (onResuming) onResuming(from->id, from->name);
    const Bytes proof =
        from->crypto->proof(remembered->secret.view(), protocol_labels::hostProofRole);
    sendSealed({{"type", "trustChallenge"},
                {"trustedId", base64Encode(*from->requestedTrustedID)},
                {"proof", base64Encode(proof)}},
               from);
    return;
  }
  // Unknown, forgotten or damaged records go the pairing road and get a new identity.
  from->pairingRequired = true;
  sendSealed({{"type", "pairRequired"}}, from);
  if (from == peer && onPairing) {
    onPairing(from->id, from->name, from->crypto->pairingCode(), false);
  }
}

void LANHost::handleResume(const json& message, const std::string& type, const PeerPointer& from) {
  const auto unverified = [] {
    return WireError::invalid("The remembered device could not be verified.");
  };
  if (type != "resume" || !from->requestedTrustedID) throw unverified();
  const auto proof = bytesField(message, "proof", proofSize);
  if (!proof) throw unverified();
  const auto remembered = readTrustedDevice(*from->requestedTrustedID);
  if (!remembered || !remembered->isValid() ||
      !from->crypto->verifyProof(*proof, remembered->secret.view(),
                                 protocol_labels::clientProofRole)) {
    throw unverified();
  }
  approveRemembered(from, *proof);
}

void LANHost::approveRemembered(const PeerPointer& from, const Bytes& proof) {
  const auto untrusted = [] {
    return WireError::invalid("This device is no longer trusted. Pair again.");
  };
  if (from != peer || from->closing || from->approved) throw untrusted();
  // Read again: the record may have been forgotten while the proof was checked.
  const auto remembered = readTrustedDevice(*from->requestedTrustedID);
  if (!remembered || !remembered->isValid() || !from->crypto ||
      !from->crypto->verifyProof(proof, remembered->secret.view(),
                                 protocol_labels::clientProofRole)) {
    throw untrusted();
  }
  from->activeTrustedID = remembered->id;
  from->name = remembered->name;
  from->approved = true;
  // The idle limit counts from approval: the phone had nothing to send while it waited.
  from->lastMessage = now();
  sendApproved(from);
  if (from == peer && onApproved) onApproved(from->id, from->name);
}

// Ends both roads, the remembered and the newly paired. The video transport named here is the mode
// handleVideoReady() expects back; a phone that never answers keeps getting legacy frames.
void LANHost::sendApproved(const PeerPointer& to) {
  sendSealed({{"type", "approved"},
              {"hostName", name},
              {"videoTransport", "jpeg-ack-v1"},
              {"mediaTransport", "meeting-v1"},
              {"gameInput", true}},
             to);
}

void LANHost::approveOnQueue(Uuid session) {
  const auto current = peer;
  // The user's approval counts only for the session it names and only after the phone has
  // confirmed. A second approval of the same session does nothing.
  if (!current || current->id != session || !current->pairingRequired || !current->confirmed ||
      current->approved || current->closing) {
    return;
  }
  std::optional<TrustedDevice> device;
  try {
    // save() has the same limit, but checking here refuses before a new identity is created.
    if (trustStore->list().size() >= maximumTrustedDevices) {
      throw WireError::invalid(tooManyDevices);
    }
    device = TrustedDevice::create(current->name);
    // Stored before the phone is told anything. If this fails, the phone never holds a secret the
    // host does not know.
    trustStore->save(*device);
  } catch (const std::exception& error) {
    if (onTrustError) onTrustError(error.what());
    close(current, "This device could not be remembered. Pair again after checking the Mac.");
    return;
  }
  current->activeTrustedID = device->id;
  current->approved = true;
  // The user may take longer than the idle limit to approve; the limit counts from now.
  current->lastMessage = now();
  sendApproved(current);
  // sendApproved() may have closed the connection. The secret follows "approved" as a message of
  // its own.
  if (current == peer) {
    json trusted = {{"type", "trusted"},
                    {"id", base64Encode(device->id)},
                    {"secret", base64Encode(device->secret.view())}};
    sendSealed(trusted, current, {}, /*carriesSecret=*/true);
    cleanseText(trusted["secret"].get_ref<std::string&>());
  }
  // Reported even if the connection has ended meanwhile, because the new record is already stored.
  reportTrustedDevices();
  if (current == peer && onApproved) onApproved(current->id, current->name);
}

void LANHost::denyOnQueue(Uuid session) {
  const auto current = peer;
  if (!current || current->id != session || current->approved || current->closing) return;
  // Set before anything is sent, so that commands and a late approval are ignored while "denied"
  // is on its way.
  current->closing = true;
  const std::weak_ptr<LANHost> weak = weak_from_this();
  const std::weak_ptr<Peer> weakPeer = current;
  // Before the key agreement there is no way to seal "denied"; the phone then just sees the
  // connection end when the timer fires.
  if (current->crypto) {
    sendSealed({{"type", "denied"}}, current, [weak, weakPeer] {
      auto self = weak.lock();
      auto declining = weakPeer.lock();
      if (self && declining) self->finishDecline(declining);
    });
  }
  // Ends the decline even if the phone never hangs up. If the connection has closed earlier and
  // another phone is connected, close() ignores this Peer.
  declineTimer = queue->after(declineCloseSeconds, [weak, weakPeer] {
    auto self = weak.lock();
    auto declining = weakPeer.lock();
    if (self && declining) self->close(declining, declined);
  });
}

void LANHost::finishDecline(const PeerPointer& declining) {
  if (declining != peer) return;
  // Resetting the connection now could destroy "denied" with unread input behind it: end the
  // sending side instead and close when the phone hangs up, or when the decline's second is over.
  declining->connection->shutdownSending();
}

void LANHost::forgetOnQueue(const Bytes& trustedID) {
  try {
    // The record goes first. If that fails, a connected phone stays connected and the list is not
    // reported as changed.
    trustStore->remove(trustedID);
  } catch (const std::exception& error) {
    if (onTrustError) onTrustError(error.what());
    return;
  }
  const auto current = peer;
  // The requested id is compared too, so a phone still proving that it is remembered is closed as
  // well as an approved one.
  if (current && (equalBytes(current->activeTrustedID, trustedID) ||
                  equalBytes(current->requestedTrustedID, trustedID))) {
    close(current, "Device forgotten. Pair again to connect.");
  }
  reportTrustedDevices();
}

std::optional<TrustedDevice> LANHost::readTrustedDevice(const Bytes& id) {
  auto found = trustStore->read(id);
  if (onTrustStoreRead) onTrustStoreRead();
  return found;
}

void LANHost::reportTrustedDevices() {
  if (!onTrustedDevicesChanged) return;
  std::vector<TrustedDeviceInfo> devices;
  try {
    devices = trustStore->list();
  } catch (const std::exception& error) {
    if (onTrustError) onTrustError(error.what());
    return;
  }
  onTrustedDevicesChanged(std::move(devices));
}

// MARK: screen frames

void LANHost::submitVideoFrame(Bytes jpeg, Uuid session) {
  if (jpeg.empty() || jpeg.size() > maximumVideoSubmissionBytes) return;
  bool drainWaiting = false;
  {
    std::lock_guard guard(videoSubmissionLock);
    // There is a single slot and a newer frame replaces the one in it. Three frames submitted
    // before the drain runs leave the third in the slot, a count of 2 and one posted drain.
    if (latestVideoSubmission) ++supersededVideoSubmissions;
    latestVideoSubmission = VideoSubmission{session, std::move(jpeg)};
    drainWaiting = videoDrainScheduled;
    videoDrainScheduled = true;
  }
  // However fast JPEGs arrive, at most one drain waits on the queue.
  if (!drainWaiting) {
    enqueue([](LANHost& self) { self.drainVideo(true); });
  }
}

void LANHost::drainVideo(bool scheduled) {
  std::unique_lock guard(videoSubmissionLock);
  if (scheduled) videoDrainScheduled = false;
  if (!latestVideoSubmission) return;
  const auto current = peer;
  if (!current || current->id != latestVideoSubmission->session || !current->approved ||
      current->closing || !current->screenAllowed || !current->crypto) {
    latestVideoSubmission.reset();  // never to be sent
    return;
  }
  if (!current->acknowledgedVideo) {
    if (current->videoBusy) return;  // waits for the send in flight
    Bytes jpeg = std::move(latestVideoSubmission->jpeg);
    latestVideoSubmission.reset();
    guard.unlock();
    current->videoBusy = true;
    Bytes message;
    try {
      const ByteView parts[] = {jpeg};
      message = sealedVideoMessage(*current->crypto, legacyFrameKind, parts,
                                   current->connection->takeSpareBuffer());
    } catch (const std::exception&) {
      close(current, screenConnectionFailed);
      return;
    }
    sendMessage(std::move(message), current, {}, /*legacyFrame=*/true);
    return;
  }
  if (!current->video.canSend()) return;  // waits for an acknowledgement
  Bytes jpeg = std::move(latestVideoSubmission->jpeg);
  latestVideoSubmission.reset();
  guard.unlock();
  current->video.enqueue(std::move(jpeg));
  Bytes message;
  try {
    const auto frame = current->video.nextFrame();
    if (!frame) return;
    // The payload is the frame's number followed by the JPEG, sealed from where both lie.
    const auto number = bigEndianUInt64Bytes(frame->id);
    const ByteView parts[] = {number, frame->jpeg};
    message = sealedVideoMessage(*current->crypto, numberedFrameKind, parts,
                                 current->connection->takeSpareBuffer());
  } catch (const std::exception&) {
    close(current, screenConnectionFailed);
    return;
  }
  sendMessage(std::move(message), current);
}

void LANHost::handleVideoReady(const json& message, const PeerPointer& from) {
  const auto* mode = stringField(message, "mode");
  // The switch to numbered frames happens once and is never undone; asking again ends the
  // connection.
  if (from->acknowledgedVideo || !mode || *mode != "jpeg-ack-v1") {
    throw WireError::invalid("Invalid screen transport negotiation.");
  }
  from->acknowledgedVideo = true;
  // A frame held back behind a legacy send no longer has to wait for it and may leave now.
  drainVideo(false);
}

void LANHost::handleFrameAck(const json& message, const PeerPointer& from) {
  const auto id = message.find("id");
  if (!from->acknowledgedVideo || id == message.end()) {
    throw WireError::invalid("Invalid screen acknowledgement.");
  }
  from->video.acknowledge(*id);
  // The acknowledgement may have made room for the frame waiting in the slot.
  drainVideo(false);
}

void LANHost::handleFrameAck(std::uint64_t id, const PeerPointer& from) {
  if (!from->acknowledgedVideo || id < 1 || id > maximumVideoFrameID) {
    throw WireError::invalid("Invalid screen acknowledgement.");
  }
  from->video.acknowledge(id);
  drainVideo(false);
}

void LANHost::dropWaitingVideo(const PeerPointer& of) {
  // A frame can wait in two places, the window and the submission slot, and both are emptied. A
  // frame for another session stays in the slot.
  of->video.clearPending();
  std::lock_guard guard(videoSubmissionLock);
  if (latestVideoSubmission && latestVideoSubmission->session == of->id) {
    latestVideoSubmission.reset();
  }
}

void LANHost::logVideoStatistics(const PeerPointer& of) {
  std::uint64_t superseded = 0;
  {
    std::lock_guard guard(videoSubmissionLock);
    // Copied, not reset: the count runs on until close() sets it to 0. The lock is released before
    // the line is built and logged.
    superseded = supersededVideoSubmissions;
  }
  logInfo(of->video.takeStatisticsLine(superseded));
}

// MARK: sending

void LANHost::sendPlain(const json& message, const PeerPointer& to) {
  const std::string text = message.dump();  // a serialisation error is a handling error
  send(bytesOf(text), to);
}

void LANHost::sendSealed(const json& message, const PeerPointer& to,
                         std::function<void()> completion, bool carriesSecret) {
  // Without keys nothing is sent and the completion is not called.
  if (!to->crypto) return;
  Bytes frame;
  std::string text;
  bool sealed = false;
  // Caught here, unlike in sendPlain(), because this is also called from queued work such as
  // sendStatus(), where received() is not there to turn an exception into a close.
  try {
    text = message.dump();
    frame = to->crypto->seal(jsonKind, viewOf(text));
    sealed = true;
  } catch (const std::exception&) {
  }
  // Done before the failure check, so the text is wiped even when sealing did not succeed.
  if (carriesSecret) cleanseText(text);
  if (!sealed) {
    close(to, "Connection failed.");
    return;
  }
  send(std::move(frame), to, std::move(completion));
}

void LANHost::send(Bytes data, const PeerPointer& to, std::function<void()> completion,
                   bool legacyFrame) {
  if (to != peer) return;
  sendMessage(frameMessage(data), to, std::move(completion), legacyFrame);
}

void LANHost::sendMessage(Bytes message, const PeerPointer& to, std::function<void()> completion,
                          bool legacyFrame) {
  if (to != peer) return;
  if (to->connection->untakenSends() >= maximumOutstandingSends) {
    close(to, "Connection is too slow.");
    return;
  }
  if (!completion && !legacyFrame) {
    // Nothing to do once the data has left; a failure reaches connectionChanged as `failed` and
    // closes with "Connection lost." as below.
    to->connection->send(std::move(message), nullptr);
    return;
  }
  const std::weak_ptr<LANHost> weak = weak_from_this();
  const std::weak_ptr<Peer> weakPeer = to;
  to->connection->send(std::move(message),
                       [weak, weakPeer, legacyFrame,
                        completion = std::move(completion)](std::optional<std::string> error) {
                         auto self = weak.lock();
                         auto sending = weakPeer.lock();
                         if (!self || !sending || sending != self->peer) return;
                         if (legacyFrame) sending->videoBusy = false;
                         if (error) {
                           self->close(sending, "Connection lost.");
                           return;
                         }
                         if (completion) completion();
                         // One legacy frame at a time: the next leaves when this one has.
                         if (legacyFrame) self->drainVideo(false);
                       });
}

}  // namespace tessavue
