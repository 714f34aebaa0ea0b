// The session host on real TCP over loopback, played by the test phone: both roads end to end and
// the refusals a phone can provoke on the wire.

#include <gtest/gtest.h>

#include <functional>

#include "common/base64.hpp"
#include "common/big_endian.hpp"
#include "tests/phone/phone_client.hpp"
#include "tests/session/lan_host_loopback_fixture.hpp"

namespace tessavue::testing {
namespace {

using nlohmann::json;
using phone::PhoneClient;

// The one reason expected for every protocol violation below, whichever check the phone fails.
const std::string couldNotVerify = "Connection could not be verified. Pair again.";

// `remembered` carries the id and secret from the first connection to the second, where they
// replace the code and the approval.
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
    // Pairing is reported twice: first with the code and confirmed false, then with confirmed
    // true. waitFor() marks an event as taken, so this call cannot return the first one again.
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
    // Waiting for the close also makes sure that it is recorded before `start` is read below, and
    // that the host is done with the first connection before the second arrives.
    EXPECT_EQ(host.waitFor("closed")->text, "Disconnected by the Vela.");
  }

  // Moves the fake clock from 500 to 503, past the two-second admission spacing; it does not
  // advance by itself.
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
  // The exact list shows that no "pairing" event occurred: the proof alone led to approval,
  // without a call to approve().
  EXPECT_EQ(host.kindsSince(start), (std::vector<std::string>{"resuming", "approved"}));
  // No "trusted" follows for a remembered phone.
  phone->sendSealed({{"type", "ping"}});
  EXPECT_EQ(phone->receiveSealedJSON().value()["type"], "pong");
}

// A phone that reads promptly gets a pong for every ping, even when many arrive in one write and
// bursts follow each other.
TEST(LANHostLoopback, BurstsOfPingsInOneWriteAllGetTheirPongs) {
  LoopbackHost host;
  auto phone = PhoneClient::connect(host.port());
  ASSERT_TRUE(phone);
  ASSERT_TRUE(phone->beginHandshake("Pixel"));
  ASSERT_TRUE(host.waitFor("pairing"));
  phone->sendSealed({{"type", "confirm"}});
  const auto confirmed = host.waitFor("pairing");
  ASSERT_TRUE(confirmed && confirmed->flag);
  host.host->approve(confirmed->session);
  ASSERT_TRUE(phone->receiveApprovalAndTrust());
  ASSERT_TRUE(host.waitFor("approved"));
  constexpr int bursts = 3;
  constexpr int pingsPerBurst = 200;
  for (int burst = 0; burst < bursts; ++burst) {
    Bytes data;
    for (int i = 0; i < pingsPerBurst; ++i) {
      // Each ping is sealed and framed on its own, in sending order; only the finished frames are
      // joined into one write.
      const auto framed = phone::frame(phone->session().sealJSON({{"type", "ping"}}));
      data.insert(data.end(), framed.begin(), framed.end());
    }
    ASSERT_TRUE(phone->sendRaw(data));
  }
  // 3 bursts of 200 pings make 600 pongs. Reading starts only after the last write, so replies can
  // pile up in the meantime.
  for (int i = 0; i < bursts * pingsPerBurst; ++i) {
    const auto reply = phone->receiveSealedJSON();
    ASSERT_TRUE(reply) << "after " << i << " pongs";
    ASSERT_EQ((*reply)["type"], "pong");
  }
  phone->sendSealed({{"type", "disconnect"}});
  EXPECT_TRUE(phone->waitForClose());
  EXPECT_EQ(host.waitFor("closed")->text, "Disconnected by the Vela.");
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
    // Names no session. The connection has to end here, because the IPv6 pass needs the host free
    // for its own phone.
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
  // With the spacing passed, the second phone can only be turned away because the first is still
  // connected.
  host.clock.advance(3);
  auto second = PhoneClient::connect(host.port());
  ASSERT_TRUE(second);
  // The connection itself succeeds; the refusal shows as the host closing it.
  EXPECT_TRUE(second->waitForClose());
  first->sendSealed({{"type", "confirm"}});
  // Two pairing events, the shown code and then the confirmation, prove that the first phone is
  // still being served.
  EXPECT_TRUE(host.waitFor("pairing"));
  EXPECT_TRUE(host.waitFor("pairing"));
  // Waits 0.2 seconds of real time. Neither the first phone's session nor the phone turned away
  // may report a close.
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
  // The phone has seen the end of the stream but still holds its socket open, so the host must not
  // have reported the close yet.
  EXPECT_FALSE(host.waitFor("closed", 0.1));
  // The phone hangs up after reading: the host closes at once.
  phone.reset();
  EXPECT_EQ(host.waitFor("closed", 0.5)->text, "Pairing declined on the Mac.");
}

// One way to break the protocol. The test body brings the phone to `stage` and then calls `send`.
// `name` becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct WireRefusal {
  const char* name;
  int stage;  // 0: fresh, 1: code shown, 2: approved, 3: challenged
  std::function<void(PhoneClient&)> send;
};

// A proper commit message from a fresh session with only the version overwritten, so nothing else
// in it can cause the refusal.
json commitWithVersion(int version) {
  phone::PhoneSession session("Pixel");
  auto message = session.commitMessage();
  message["version"] = version;
  return message;
}

// The length cases send just the four-byte prefix and no body, so the host has to refuse on the
// number alone. 4097 and 65537 are one more than 4096 and 65536.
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
       // Sealed once and sent twice: the first copy is a valid ping, and only the repeat breaks
       // the rules.
       const auto frame = p.session().sealJSON({{"type", "ping"}});
       p.sendBody(frame);
       p.sendBody(frame);
     }},
    {"reorderedFrames", 2,
     [](PhoneClient& p) {
       const auto first = p.session().sealJSON({{"type", "ping"}});
       const auto second = p.session().sealJSON({{"type", "ping"}});
       // Sealed as first and second but sent the other way round, so the host meets the later
       // frame while it still expects the earlier one.
       p.sendBody(second);
       p.sendBody(first);
     }},
    {"wrongProof", 3,
     [](PhoneClient& p) {
       // The message is well formed and correctly sealed. Only the proof is wrong, being made from
       // 32 bytes of 0x33 instead of the saved device's secret.
       p.sendSealed(
           {{"type", "resume"}, {"proof", base64Encode(p.session().clientProof(Bytes(32, 0x33)))}});
     }},
};

class LANHostWireRefusal : public ::testing::TestWithParam<WireRefusal> {};

TEST_P(LANHostWireRefusal, TheConnectionEndsAndOnlyTheCloseIsReported) {
  const auto& refusal = GetParam();
  LoopbackHost host;
  const auto device = TrustedDevice::create("Remembered");
  // Saved for every case, though only stage 3 presents its id and so gets a challenge instead of a
  // code.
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
  // Lets the host finish the work of reaching the stage, so that its events fall before `start`
  // and are not counted against the refusal.
  host.settle();
  const auto start = host.eventCount();
  refusal.send(*phone);
  EXPECT_TRUE(phone->waitForClose());
  const auto closed = host.waitFor("closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->text, couldNotVerify);
  // Gives any late callback the chance to be recorded before the exact comparison. In the replay
  // case, for instance, the valid ping must leave no event either.
  host.settle();
  EXPECT_EQ(host.kindsSince(start), std::vector<std::string>{"closed"});
}

INSTANTIATE_TEST_SUITE_P(Wire, LANHostWireRefusal, ::testing::ValuesIn(wireRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LANHostLoopback, BadCommitmentEndsTheHandshake) {
  LoopbackHost host;
  auto phone = PhoneClient::connect(host.port());
  ASSERT_TRUE(phone);
  // The handshake is played by hand, because its steps have to be split between two sessions.
  phone->setSession(std::make_unique<phone::PhoneSession>("Pixel"));
  ASSERT_TRUE(phone->sendPlain(phone->session().commitMessage()));
  const auto commit = phone->receivePlain();
  ASSERT_TRUE(commit);
  // Reveal a different key than the one committed to.
  phone::PhoneSession other("Pixel");
  phone->sendPlain(other.helloMessage());
  EXPECT_TRUE(phone->waitForClose());
  EXPECT_EQ(host.waitFor("closed")->text, couldNotVerify);
  // Event 0 is the "listening" recorded while the fixture was constructed. From index 1 on there
  // is only the close, so no code was ever shown.
  EXPECT_EQ(host.kindsSince(1), std::vector<std::string>{"closed"});
}

}  // namespace
}  // namespace tessavue::testing
