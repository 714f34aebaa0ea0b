// The session host on real TCP over loopback, played by the test phone: both roads end to end and
// the refusals a phone can provoke on the wire.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/session/lan_host.hpp"
#include "app/session/memory_trust_store.hpp"
#include "app/session/network_queue.hpp"
#include "common/base64.hpp"
#include "common/big_endian.hpp"
#include "tests/phone/phone_client.hpp"
#include "tests/session/lan_host_fakes.hpp"

namespace tessavue::testing {
namespace {

using nlohmann::json;
using phone::PhoneClient;

const std::string couldNotVerify = "Connection could not be verified. Pair again.";

struct Event {
  std::string kind;
  Uuid session;
  std::string text;
  std::string code;
  bool flag = false;
};

// A host on its own network queue, listening on a free loopback port. The clock is fake so the
// two-second admission spacing is passed by moving it, not by waiting.
class LoopbackHost {
 public:
  LoopbackHost() {
    LANHostSeams seams;
    seams.queue = queue;
    seams.clock = &clock;
    seams.hostName = std::string("Loopback Desk");
    seams.advertiser = std::make_shared<FakeAdvertiser>();
    host = LANHost::create(store, 0, true, std::move(seams));
    host->onListening = [this](bool listening, std::optional<std::string> error) {
      record({"listening", {}, error.value_or(""), {}, listening});
    };
    host->onPairing = [this](Uuid session, std::string name, std::string code, bool confirmed) {
      record({"pairing", session, name, code, confirmed});
    };
    host->onResuming = [this](Uuid session, std::string name) {
      record({"resuming", session, name, {}, false});
    };
    host->onApproved = [this](Uuid session, std::string name) {
      record({"approved", session, name, {}, false});
    };
    host->onCommand = [this](Uuid session, json message) {
      record({"command", session, message.dump(), {}, false});
    };
    host->onClosed = [this](Uuid session, std::string reason) {
      record({"closed", session, reason, {}, false});
    };
    host->onTrustError = [this](std::string text) { record({"trustError", {}, text, {}, false}); };
    host->onMediaReady = [this](Uuid session) { record({"mediaReady", session, {}, {}, false}); };
    host->start();
    const auto ready = waitFor("listening");
    if (!ready || !ready->flag) throw std::runtime_error("host did not listen");
  }
  ~LoopbackHost() {
    host.reset();
    // A handler running on the queue right now may still hold the host; once the queue has moved
    // past it, no callback reaches this object or its clock any more.
    queue->sync([] {});
    queue.reset();
  }

  std::uint16_t port() const { return host->port(); }

  // The first event of `kind` not yet taken, waiting up to five seconds.
  std::optional<Event> waitFor(const std::string& kind, double seconds = 5.0) {
    std::unique_lock lock(mutex);
    std::optional<Event> found;
    changed.wait_for(lock, std::chrono::milliseconds(static_cast<long>(seconds * 1000)), [&] {
      for (std::size_t i = taken.size(); i < events.size(); ++i) taken.push_back(false);
      for (std::size_t i = 0; i < events.size(); ++i) {
        if (!taken[i] && events[i].kind == kind) {
          taken[i] = true;
          found = events[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<std::string> kindsSince(std::size_t start) {
    std::lock_guard lock(mutex);
    std::vector<std::string> kinds;
    for (std::size_t i = start; i < events.size(); ++i) kinds.push_back(events[i].kind);
    return kinds;
  }
  std::size_t eventCount() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  // Lets everything already queued on the host run.
  void settle() {
    queue->sync([] {});
  }

  FakeClock clock{500.0};
  std::shared_ptr<MemoryTrustStore> store = std::make_shared<MemoryTrustStore>();
  std::shared_ptr<NetworkQueue> queue = std::make_shared<NetworkQueue>();
  std::shared_ptr<LANHost> host;

 private:
  void record(Event event) {
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;
  std::vector<bool> taken;
};

// Pairs a new phone up to the confirmed code; returns the session.
Uuid pairAndConfirm(LoopbackHost& host, PhoneClient& phone, const std::string& name = "Pixel") {
  const auto first = phone.beginHandshake(name);
  if (!first || first->value("type", "") != "pairRequired") throw std::runtime_error("no code");
  const auto shown = host.waitFor("pairing");
  if (!shown || shown->code != phone.session().code()) throw std::runtime_error("code differs");
  phone.sendSealed({{"type", "confirm"}});
  const auto confirmed = host.waitFor("pairing");
  if (!confirmed || !confirmed->flag) throw std::runtime_error("not confirmed");
  return confirmed->session;
}

TEST(LANHostLoopback, NewPhonePairsThenComesBackByProof) {
  LoopbackHost host;
  phone::Remembered remembered;
  {
    auto phone = PhoneClient::connect(host.port());
    ASSERT_TRUE(phone);
    const auto first = phone->beginHandshake("Pixel 8");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["type"], "pairRequired");
    EXPECT_EQ(phone->session().hostName(), "Loopback Desk");
    const auto shown = host.waitFor("pairing");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->code, phone->session().code());
    EXPECT_EQ(shown->text, "Pixel 8");
    phone->sendSealed({{"type", "confirm"}});
    const auto confirmed = host.waitFor("pairing");
    ASSERT_TRUE(confirmed && confirmed->flag);
    host.host->approve(confirmed->session);
    const auto trust = phone->receiveApprovalAndTrust();
    ASSERT_TRUE(trust);
    remembered = *trust;
    ASSERT_TRUE(host.waitFor("approved"));
    phone->sendSealed({{"type", "ping"}});
    EXPECT_EQ(phone->receiveSealedJSON().value()["type"], "pong");
    phone->sendSealed({{"type", "disconnect"}});
    EXPECT_TRUE(phone->waitForClose());
    EXPECT_EQ(host.waitFor("closed")->text, "Disconnected by the Vela.");
  }

  host.clock.advance(3);
  const auto start = host.eventCount();
  auto phone = PhoneClient::connect(host.port());
  ASSERT_TRUE(phone);
  const auto challenge = phone->beginHandshake("Pixel 8", remembered.id);
  ASSERT_TRUE(challenge);
  EXPECT_EQ((*challenge)["type"], "trustChallenge");
  ASSERT_TRUE(phone->resume(*challenge, remembered.secret));
  const auto approved = phone->receiveSealedJSON();
  ASSERT_TRUE(approved);
  EXPECT_EQ((*approved)["type"], "approved");
  EXPECT_EQ((*approved)["hostName"], "Loopback Desk");
  ASSERT_TRUE(host.waitFor("approved"));
  EXPECT_EQ(host.kindsSince(start), (std::vector<std::string>{"resuming", "approved"}));
  // No "trusted" follows for a remembered phone.
  phone->sendSealed({{"type", "ping"}});
  EXPECT_EQ(phone->receiveSealedJSON().value()["type"], "pong");
}

TEST(LANHostLoopback, IPv4AndIPv6PhonesReachTheSameListener) {
  LoopbackHost host;
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    auto phone = PhoneClient::connect(host.port(), 5.0, ipv6);
    ASSERT_TRUE(phone);
    const auto first = phone->beginHandshake("Pixel");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["type"], "pairRequired");
    host.host->disconnect(std::nullopt);
    EXPECT_TRUE(phone->waitForClose());
    host.clock.advance(3);
  }
}

TEST(LANHostLoopback, SecondPhoneIsTurnedAwayWhileOneIsConnected) {
  LoopbackHost host;
  auto first = PhoneClient::connect(host.port());
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->beginHandshake("First"));
  host.clock.advance(3);
  auto second = PhoneClient::connect(host.port());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->waitForClose());
  first->sendSealed({{"type", "confirm"}});
  EXPECT_TRUE(host.waitFor("pairing"));
  EXPECT_TRUE(host.waitFor("pairing"));
  EXPECT_FALSE(host.waitFor("closed", 0.2));
}

TEST(LANHostLoopback, DeniedArrivesBeforeAnOrderlyEnd) {
  LoopbackHost host;
  auto phone = PhoneClient::connect(host.port());
  ASSERT_TRUE(phone);
  const Uuid session = pairAndConfirm(host, *phone);
  host.host->deny(session);
  const auto denied = phone->receiveSealedJSON();
  ASSERT_TRUE(denied);
  EXPECT_EQ((*denied)["type"], "denied");
  // Whatever the phone still sends is ignored; the host's side is already finished.
  phone->sendSealed({{"type", "ping"}});
  EXPECT_TRUE(phone->waitForClose(0.5));  // sooner than the decline's one-second bound
  EXPECT_TRUE(phone->closedCleanly());
  EXPECT_FALSE(host.waitFor("closed", 0.1));
  // The phone hangs up after reading: the host closes at once.
  phone.reset();
  EXPECT_EQ(host.waitFor("closed", 0.5)->text, "Pairing declined on the Mac.");
}

struct WireRefusal {
  const char* name;
  int stage;  // 0: fresh, 1: code shown, 2: approved, 3: challenged
  std::function<void(PhoneClient&)> send;
};

json commitWithVersion(int version) {
  phone::PhoneSession session("Pixel");
  auto message = session.commitMessage();
  message["version"] = version;
  return message;
}

const WireRefusal wireRefusals[] = {
    {"plaintextLengthZero", 0, [](PhoneClient& p) { p.sendRaw(encodeBigEndianUInt32(0)); }},
    {"plaintextLength4097", 0, [](PhoneClient& p) { p.sendRaw(encodeBigEndianUInt32(4097)); }},
    {"wrongVersion", 0, [](PhoneClient& p) { p.sendPlain(commitWithVersion(3)); }},
    {"sealedLength65537", 1, [](PhoneClient& p) { p.sendRaw(encodeBigEndianUInt32(65537)); }},
    {"pingBeforeApproval", 1,
     [](PhoneClient& p) {
       p.sendSealed({{"type", "ping"}});
     }},
    {"unknownType", 2,
     [](PhoneClient& p) {
       p.sendSealed({{"type", "launch"}});
     }},
    {"replayedFrame", 2,
     [](PhoneClient& p) {
       const auto frame = p.session().sealJSON({{"type", "ping"}});
       p.sendBody(frame);
       p.sendBody(frame);
     }},
    {"reorderedFrames", 2,
     [](PhoneClient& p) {
       const auto first = p.session().sealJSON({{"type", "ping"}});
       const auto second = p.session().sealJSON({{"type", "ping"}});
       p.sendBody(second);
       p.sendBody(first);
     }},
    {"wrongProof", 3,
     [](PhoneClient& p) {
       p.sendSealed(
           {{"type", "resume"}, {"proof", base64Encode(p.session().clientProof(Bytes(32, 0x33)))}});
     }},
};

class LANHostWireRefusal : public ::testing::TestWithParam<WireRefusal> {};

TEST_P(LANHostWireRefusal, TheConnectionEndsAndOnlyTheCloseIsReported) {
  const auto& refusal = GetParam();
  LoopbackHost host;
  const auto device = TrustedDevice::create("Remembered");
  host.store->save(device);
  auto phone = PhoneClient::connect(host.port());
  ASSERT_TRUE(phone);
  if (refusal.stage == 1) {
    ASSERT_TRUE(phone->beginHandshake("Pixel"));
    ASSERT_TRUE(host.waitFor("pairing"));
  } else if (refusal.stage == 2) {
    host.host->approve(pairAndConfirm(host, *phone));
    ASSERT_TRUE(phone->receiveApprovalAndTrust());
    ASSERT_TRUE(host.waitFor("approved"));
  } else if (refusal.stage == 3) {
    ASSERT_TRUE(phone->beginHandshake("Pixel", device.id));
    ASSERT_TRUE(host.waitFor("resuming"));
  }
  host.settle();
  const auto start = host.eventCount();
  refusal.send(*phone);
  EXPECT_TRUE(phone->waitForClose());
  const auto closed = host.waitFor("closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->text, couldNotVerify);
  host.settle();
  EXPECT_EQ(host.kindsSince(start), std::vector<std::string>{"closed"});
}

INSTANTIATE_TEST_SUITE_P(Wire, LANHostWireRefusal, ::testing::ValuesIn(wireRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LANHostLoopback, BadCommitmentEndsTheHandshake) {
  LoopbackHost host;
  auto phone = PhoneClient::connect(host.port());
  ASSERT_TRUE(phone);
  phone->setSession(std::make_unique<phone::PhoneSession>("Pixel"));
  ASSERT_TRUE(phone->sendPlain(phone->session().commitMessage()));
  const auto commit = phone->receivePlain();
  ASSERT_TRUE(commit);
  // Reveal a different key than the one committed to.
  phone::PhoneSession other("Pixel");
  phone->sendPlain(other.helloMessage());
  EXPECT_TRUE(phone->waitForClose());
  EXPECT_EQ(host.waitFor("closed")->text, couldNotVerify);
  EXPECT_EQ(host.kindsSince(1), std::vector<std::string>{"closed"});
}

}  // namespace
}  // namespace tessavue::testing
