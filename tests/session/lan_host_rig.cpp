#include "tests/session/lan_host_rig.hpp"

#include <stdexcept>

#include "common/base64.hpp"

namespace tessavue::testing {

HostRig::HostRig(RigOptions options)
    : queue(std::make_shared<ManualMainQueue>(clock)),
      transport(std::make_shared<MemoryTransport>(*queue)),
      advertiser(std::make_shared<FakeAdvertiser>()),
      store(std::make_shared<MemoryTrustStore>()) {
  LANHostSeams seams;
  seams.queue = queue;
  seams.transport = transport;
  seams.advertiser = advertiser;
  seams.clock = &clock;
  seams.hostName = options.hostName;
  seams.makeIdentity = options.makeIdentity;
  seams.makeSessionID = options.makeSessionID;
  host = LANHost::create(options.store ? options.store : store, defaultListenerPort,
                         options.advertise, std::move(seams));
  // The callbacks copy this lambda and with it the rig's address, so the rig has to stay where it
  // was built. The returned reference is good until the next event is pushed, which is why callers
  // fill it in at once.
  const auto record = [this](const char* kind, Uuid session = {}) -> HostEvent& {
    HostEvent event;
    event.kind = kind;
    event.session = session;
    event.at = clock.uptime();
    events.push_back(std::move(event));
    return events.back();
  };
  host->onListening = [record](bool listening, std::optional<std::string> error) {
    auto& event = record("listening");
    event.flag = listening;
    event.text = error.value_or("");
  };
  host->onPairing = [record](Uuid session, std::string name, std::string code, bool confirmed) {
    auto& event = record("pairing", session);
    event.text = std::move(name);
    event.code = std::move(code);
    event.flag = confirmed;
  };
  host->onResuming = [record](Uuid session, std::string name) {
    record("resuming", session).text = std::move(name);
  };
  host->onApproved = [record](Uuid session, std::string name) {
    record("approved", session).text = std::move(name);
  };
  host->onCommand = [record](Uuid session, nlohmann::json message) {
    record("command", session).message = std::move(message);
  };
  host->onClosed = [record](Uuid session, std::string reason) {
    record("closed", session).text = std::move(reason);
  };
  host->onTrustedDevicesChanged = [record](std::vector<TrustedDeviceInfo> devices) {
    record("trustedDevices").devices = std::move(devices);
  };
  host->onTrustError = [record](std::string text) { record("trustError").text = std::move(text); };
  host->onMediaReady = [record](Uuid session) { record("mediaReady", session); };
  // Counted apart from the events, so that lists compared with kinds() do not change with the
  // number of reads.
  host->onTrustStoreRead = [this] { ++storeReads; };
  if (options.start) {
    host->start();
    run();
  }
}

HostRig::~HostRig() {
  // The host goes first and its remaining work is drained while the queue, clock and event list
  // still exist.
  host.reset();
  run();
}

std::shared_ptr<MemoryPhoneEnd> HostRig::connect() {
  auto end = transport->connect();
  run();
  return end;
}

std::size_t HostRig::count(const std::string& kind) const {
  std::size_t found = 0;
  for (const auto& event : events) found += event.kind == kind;
  return found;
}

// Points into the event vector, so the next recorded event may invalidate it. Copy the event if it
// is needed after more traffic.
const HostEvent* HostRig::last(const std::string& kind) const {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->kind == kind) return &*it;
  }
  return nullptr;
}

std::vector<std::string> HostRig::kinds() const {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event.kind);
  return out;
}

// The phone keeps a reference to the rig, so the rig must be declared first and outlive it.
MemoryPhone::MemoryPhone(HostRig& rig, std::string deviceName, std::optional<Bytes> trustedID)
    : rig(rig),
      link(rig.connect()),
      state(std::make_unique<phone::PhoneSession>(std::move(deviceName), std::move(trustedID))) {}

void MemoryPhone::sendRaw(ByteView bytes) {
  link->deliver(bytes);
  rig.run();
}

std::optional<Bytes> MemoryPhone::nextBody() {
  rig.run();
  const Bytes sent = link->takeSent();
  // Several bodies may arrive in one take. The buffer keeps the rest, and later calls hand them
  // out one at a time.
  incoming.append(sent);
  return incoming.next();
}

std::optional<nlohmann::json> MemoryPhone::nextPlain() {
  auto body = nextBody();
  if (!body) return std::nullopt;
  return nlohmann::json::parse(body->begin(), body->end());
}

std::optional<phone::Opened> MemoryPhone::nextSealed() {
  auto body = nextBody();
  if (!body) return std::nullopt;
  return state->open(*body);
}

std::optional<nlohmann::json> MemoryPhone::nextSealedJSON() {
  auto opened = nextSealed();
  if (!opened) return std::nullopt;
  if (opened->kind != 1) throw std::runtime_error("expected a JSON message");
  return nlohmann::json::parse(opened->body.begin(), opened->body.end());
}

std::vector<std::string> MemoryPhone::sealedTypes() {
  std::vector<std::string> types;
  while (auto message = nextSealedJSON()) types.push_back(message->value("type", ""));
  return types;
}

std::optional<nlohmann::json> MemoryPhone::handshake() {
  // The hello goes out after the host's commit has been accepted. An empty result means the host
  // stopped answering on the way.
  sendPlain(state->commitMessage());
  const auto commit = nextPlain();
  if (!commit) return std::nullopt;
  state->acceptHostCommit(*commit);
  sendPlain(state->helloMessage());
  const auto hello = nextPlain();
  if (!hello) return std::nullopt;
  state->acceptHostHello(*hello);
  return nextSealedJSON();
}

Uuid MemoryPhone::pairAndConfirm() {
  const auto first = handshake();
  if (!first || first->value("type", "") != "pairRequired") {
    throw std::runtime_error("expected pairRequired");
  }
  sendSealed({{"type", "confirm"}});
  const auto* pairing = rig.last("pairing");
  if (!pairing || !pairing->flag) throw std::runtime_error("expected a confirmed pairing");
  return pairing->session;
}

Uuid MemoryPhone::pairAndApprove() {
  const Uuid session = pairAndConfirm();
  rig.host->approve(session);
  // Reading drains the queue first, so the approval above needs no run of its own.
  const auto types = sealedTypes();
  if (types != std::vector<std::string>{"approved", "trusted"}) {
    throw std::runtime_error("expected approved and trusted");
  }
  return session;
}

Uuid MemoryPhone::resume(ByteView secret) {
  const auto challenge = handshake();
  if (!challenge || challenge->value("type", "") != "trustChallenge") {
    throw std::runtime_error("expected trustChallenge");
  }
  const auto proof = base64Decode(challenge->value("proof", ""));
  // The host must prove it knows the secret before the phone sends its own proof.
  if (!proof || !state->hostProofMatches(*proof, secret)) {
    throw std::runtime_error("host proof did not match");
  }
  sendSealed({{"type", "resume"}, {"proof", base64Encode(state->clientProof(secret))}});
  const auto* resuming = rig.last("resuming");
  if (!resuming) throw std::runtime_error("expected onResuming");
  return resuming->session;
}

// Saves directly, without the host, so no "trustedDevices" event follows.
TrustedDevice rememberPhone(MemoryTrustStore& store, const std::string& name) {
  auto device = TrustedDevice::create(name);
  store.save(device);
  return device;
}

}  // namespace tessavue::testing
