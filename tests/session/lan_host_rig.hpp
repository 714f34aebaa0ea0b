#pragma once

// A session host on the in-memory transport, a manual queue and a fake clock, with every callback
// recorded, and a phone that speaks to it through one in-memory connection.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session/lan_host.hpp"
#include "app/session/memory_trust_store.hpp"
#include "common/main_queue.hpp"
#include "tests/phone/phone_session.hpp"
#include "tests/session/lan_host_fakes.hpp"

namespace tessavue::testing {

struct HostEvent {
  std::string kind;  // "listening", "pairing", "resuming", "approved", "command", "closed",
                     // "trustedDevices", "trustError", "mediaReady"
  Uuid session;
  std::string text;  // name, reason, error text
  std::string code;
  bool flag = false;  // confirmed, listening
  nlohmann::json message;
  std::vector<TrustedDeviceInfo> devices;
  double at = 0;  // uptime when reported
};

struct RigOptions {
  std::optional<std::string> hostName = std::string("Test Desk");
  bool advertise = true;
  bool start = true;
  std::function<EphemeralIdentity()> makeIdentity;
  std::function<Uuid()> makeSessionID;
  // Replaces the in-memory store the host is given.
  std::shared_ptr<TrustedDeviceStore> store;
};

class HostRig {
 public:
  explicit HostRig(RigOptions options = {});
  ~HostRig();

  // Runs everything queued (and what that queues) without moving the clock.
  void run() { queue->drain(); }
  // Moves the clock, firing the host's timers on the way.
  void advance(double seconds) { queue->advance(seconds); }
  std::shared_ptr<MemoryPhoneEnd> connect();

  std::size_t count(const std::string& kind) const;
  const HostEvent* last(const std::string& kind) const;
  std::vector<std::string> kinds() const;

  FakeClock clock{1000.0};
  std::shared_ptr<ManualMainQueue> queue;
  std::shared_ptr<MemoryTransport> transport;
  std::shared_ptr<FakeAdvertiser> advertiser;
  std::shared_ptr<MemoryTrustStore> store;
  std::shared_ptr<LANHost> host;
  std::vector<HostEvent> events;
  // Reads of the store that worked, as the host reported them (not among `events`).
  std::size_t storeReads = 0;
};

// A phone on one in-memory connection.
class MemoryPhone {
 public:
  MemoryPhone(HostRig& rig, std::string deviceName = "Pixel",
              std::optional<Bytes> trustedID = std::nullopt);

  phone::PhoneSession& session() { return *state; }
  void setSession(std::unique_ptr<phone::PhoneSession> session) { state = std::move(session); }
  MemoryPhoneEnd& end() { return *link; }

  // Each call is one read on the host's side; the queue runs afterwards.
  void sendRaw(ByteView bytes);
  void sendBody(ByteView body) { sendRaw(phone::frame(body)); }
  void sendPlain(const nlohmann::json& message) { sendBody(viewOf(message.dump())); }
  void sendSealed(const nlohmann::json& message) { sendBody(state->sealJSON(message)); }

  // Bodies the host sent, in order, once the queue ran.
  std::optional<Bytes> nextBody();
  std::optional<nlohmann::json> nextPlain();
  std::optional<phone::Opened> nextSealed();
  std::optional<nlohmann::json> nextSealedJSON();
  // Types of all sealed JSON messages waiting, in order.
  std::vector<std::string> sealedTypes();

  // commit and hello; returns the host's first sealed message.
  std::optional<nlohmann::json> handshake();
  // handshake ("pairRequired") and confirm; returns the session from onPairing.
  Uuid pairAndConfirm();
  // pairAndConfirm, approve, and read "approved" and "trusted".
  Uuid pairAndApprove();
  // handshake on the remembered road with `secret`, then "resume"; the session from onResuming.
  Uuid resume(ByteView secret);

  bool closed() const { return link->cancelled(); }

 private:
  HostRig& rig;
  std::shared_ptr<MemoryPhoneEnd> link;
  std::unique_ptr<phone::PhoneSession> state;
  phone::FrameBuffer incoming;
};

// A remembered phone stored in `store`; returns its record.
TrustedDevice rememberPhone(MemoryTrustStore& store, const std::string& name);

}  // namespace tessavue::testing
