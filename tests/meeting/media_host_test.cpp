// The media host on the in-memory transport and a fake clock that starts at 0: nonce exchange,
// the "mediaHello" gate, every limit, time-out and close reason, grants, and the sender.

#include <gtest/gtest.h>

#include "app/meeting/meeting_wire.hpp"
#include "common/big_endian.hpp"
#include "common/log.hpp"
#include "tests/meeting/media_host_rig.hpp"

namespace tessavue::testing {
namespace {

using nlohmann::json;

// Checks the media host step by step: bytes enter through an in-memory connection, the queue is
// run by hand, time moves only when a test advances it, and results are read from the frames sent
// and the callbacks recorded. A phone passes through nonce, hello, request and grant, and each
// test goes only as far as it needs. A connection that fails before its hello is accepted closes
// without a report and leaves room for the next phone; after acceptance its end is reported as
// "closed" with a reason. Frames carry sequence numbers, so they must be sealed in the order they
// are sent.
const std::string couldNotVerify = "Meeting connection could not be verified.";

// Takes bytes, not samples: pcmOf(1920) is 960 microphone samples, and pcmOf(3840) is 960 stereo
// frames.
Bytes pcmOf(std::size_t bytes, std::uint8_t value = 1) { return Bytes(bytes, value); }

// Turns frames into short names so that one comparison checks both content and order. Whatever is
// not a control is read as sound, and a timestamp of 10 gives "audio:10".
std::vector<std::string> typesOf(const std::vector<phone::MediaFrame>& frames) {
  std::vector<std::string> types;
  for (const auto& frame : frames) {
    if (auto control = phone::controlOf(frame)) {
      types.push_back(control->value("type", "?"));
    } else {
      types.push_back("audio:" + std::to_string(decodeBigEndianUInt64(frame.payload)));
    }
  }
  return types;
}

// Only the four-byte prefix with no body behind it, which lets a test show that a length is judged
// before the rest arrives.
Bytes lengthOnly(std::uint32_t length) { return encodeBigEndianUInt32(length); }

// Still open now; closed as timed out when the clock passes the limit by a second.
void expectTimeOutWithinASecond(MediaHostRig& rig, MemoryMediaPhone& phone, bool reported) {
  // Callers first advance to exactly the limit, where the connection must still be open. After 5.0
  // seconds, for example, this step goes to 6.0.
  EXPECT_FALSE(phone.closed());
  rig.advance(1.0);
  EXPECT_TRUE(phone.closed());
  if (reported) {
    ASSERT_TRUE(rig.last("closed"));
    EXPECT_EQ(rig.last("closed")->reason, "Meeting connection timed out.");
  } else {
    EXPECT_EQ(rig.count("closed"), 0u);
  }
}

// MARK: start and listening

TEST(MediaHost, ReportsItsPortOnceListening) {
  MediaHostRig rig;
  ASSERT_EQ(rig.count("listening"), 1u);
  EXPECT_EQ(rig.last("listening")->port, 40000);
  EXPECT_EQ(rig.transport->listenersMade(), 1u);
  // A second start on a listening host must not open another listener.
  rig.host->start();
  rig.run();
  EXPECT_EQ(rig.transport->listenersMade(), 1u);
}

TEST(MediaHost, StartDoesNothingWithoutA32ByteSecret) {
  // 31 and 33 are the nearest lengths on either side of the one accepted. The rig calls start
  // itself, so the counts can be checked straight away.
  for (std::size_t size : {0, 31, 33}) {
    MediaHostRig rig(Bytes(size, 7));
    EXPECT_EQ(rig.transport->listenersMade(), 0u);
    EXPECT_EQ(rig.count("listening"), 0u);
  }
}

TEST(MediaHost, ListenerFailuresStopTheHost) {
  {
    // Built without starting, because the refusal has to be in place before the host asks for its
    // listener.
    MediaHostRig rig(testMediaSecret(), /*start=*/false);
    rig.transport->refuseNextListener("port in use");
    rig.host->start();
    rig.run();
    ASSERT_EQ(rig.count("closed"), 1u);
    EXPECT_EQ(rig.last("closed")->reason, "Meeting connection could not start.");
  }
  {
    MediaHostRig rig;
    // Here the listener fails after it was up. The reason is the same, the secret is wiped as
    // well, and the later stop adds no second report.
    rig.transport->failListener("gone");
    rig.run();
    ASSERT_EQ(rig.count("closed"), 1u);
    EXPECT_EQ(rig.last("closed")->reason, "Meeting connection could not start.");
    EXPECT_EQ(rig.secretSize(), 0u);
    rig.host->stop();
    rig.run();
    EXPECT_EQ(rig.count("closed"), 1u);
  }
}

// MARK: nonce exchange

TEST(MediaHost, SendsItsNonceFirstAndKeysFromTheFirst32BytesItReceives) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  const Bytes sent = phone.end->takeSent();
  ASSERT_EQ(sent.size(), 32u);
  EXPECT_EQ(sent, Bytes(32, 1));
  // The phone's stream needs the host's nonce to make its keys; without this step it could not
  // seal the hello below.
  phone.stream.append(sent);

  // 31 bytes of the phone's nonce: nothing happens; the 32nd together with "mediaHello" and a
  // "mediaPing" in one read: both frames are handled in the same run.
  const Bytes& nonce = phone.stream.clientNonce();
  // 31 bytes are one short of a nonce, so the host can neither make keys nor answer yet.
  phone.send(ByteView(nonce).first(31));
  EXPECT_TRUE(phone.received().empty());
  EXPECT_FALSE(phone.closed());
  // Sealed in order: the sequence numbers follow the order of the frames.
  const Bytes hello = phone.stream.hello();
  const Bytes ping = phone.stream.control({{"type", "mediaPing"}});
  phone.send(concatenate(ByteView(nonce).subspan(31), hello, ping));
  const auto replies = phone.controls();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], (json{{"type", "mediaAccepted"}}));
  EXPECT_EQ(replies[1], (json{{"type", "mediaPong"}}));
}

TEST(MediaHost, TheClientNonceMayArriveBeforeTheServerNonceWasSent) {
  MediaHostRig rig;
  // Connects through the transport itself, without running the queue, so that the nonce can be
  // delivered while the host has not yet seen the connection.
  auto end = rig.transport->connect();
  phone::MediaPhoneStream stream(testMediaSecret());
  // Delivered before the host has even admitted the connection.
  end->deliver(stream.clientNonce());
  rig.run();
  stream.append(end->takeSent());
  // The stream has keys once it knows both nonces. Only then can the hello be sealed, so a failure
  // stops the test here.
  ASSERT_TRUE(stream.keyed());
  end->deliver(stream.hello());
  rig.run();
  stream.append(end->takeSent());
  const auto reply = stream.next();
  ASSERT_TRUE(reply);
  EXPECT_EQ(phone::controlOf(*reply), (json{{"type", "mediaAccepted"}}));
}

TEST(MediaHost, ANonceThatNeverCompletesTimesOutSilently) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  phone.send(Bytes(31, 9));
  // The partial nonce earns no extra time: at exactly five seconds the connection is still open,
  // and a second later it is gone.
  rig.advance(5.0);
  EXPECT_FALSE(phone.closed());
  rig.advance(1.0);
  EXPECT_TRUE(phone.closed());
  EXPECT_EQ(rig.count("closed"), 0u);
}

TEST(MediaHost, EachConnectionHasItsOwnKeys) {
  MediaHostRig rig;
  Bytes firstNonce;
  {
    // Both phones use the same nonce and secret, so only the host's own nonce can make the keys of
    // the two connections differ.
    MemoryMediaPhone phone(rig, Bytes(32, 0x42));
    ASSERT_TRUE(phone.accept());
    firstNonce = phone.stream.serverNonce();
    // Frees the host's single place. The host goes on listening after an accepted phone leaves, so
    // the second one can be admitted.
    phone.end->endStream();
    rig.run();
  }
  MemoryMediaPhone again(rig, Bytes(32, 0x42));
  ASSERT_TRUE(again.accept());
  EXPECT_NE(again.stream.serverNonce(), firstNonce);
}

// MARK: the hello gate

TEST(MediaHost, OnlyMediaHelloOpensTheConnection) {
  // Each case holds a function, not bytes, because a frame can be sealed only with the keys of a
  // connection that exists.
  const struct {
    const char* name;
    std::function<Bytes(phone::MediaPhoneStream&)> first;
  } cases[] = {
      {"ping",
       [](auto& s) {
         return s.control({{"type", "mediaPing"}});
       }},
      {"state", [](auto& s) { return s.state(true, true, true); }},
      {"audio", [](auto& s) { return s.audio(1, pcmOf(20)); }},
      {"camera", [](auto& s) { return s.camera(0, 1, pcmOf(20)); }},
      {"no type",
       [](auto& s) {
         return s.control({{"hello", true}});
       }},
      {"not JSON", [](auto& s) { return s.frame(1, bytesOf("mediaHello")); }},
      {"hello as audio", [](auto& s) { return s.frame(4, bytesOf(R"({"type":"mediaHello"})")); }},
      // The JSON reader would stop at the NUL and take the object before it.
      {"hello, then a NUL",
       [](auto& s) {
         return s.frame(1, bytesOf(std::string(R"({"type":"mediaHello"})") + '\0' + "\xff\xfe"));
       }},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    MediaHostRig rig;
    MemoryMediaPhone phone(rig);
    phone.sendNonce();
    // Not just clearing: reading what the host sent feeds its nonce into the phone's keys, which
    // the next frame needs.
    phone.received();
    phone.send(entry.first(phone.stream));
    EXPECT_TRUE(phone.closed());
    EXPECT_TRUE(phone.received().empty());
    // Closed silently; the next phone is admitted.
    EXPECT_EQ(rig.count("closed"), 0u);
    // Admitted only if the refused connection gave up its place.
    MemoryMediaPhone next(rig);
    EXPECT_TRUE(next.accept());
  }
}

TEST(MediaHost, HelloMayCarryOtherKeys) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  phone.sendNonce();
  phone.received();
  // The type alone decides. An extra key does not make the hello invalid.
  phone.send(phone.stream.control({{"type", "mediaHello"}, {"version", 1}}));
  EXPECT_EQ(phone.controls().at(0)["type"], "mediaAccepted");
}

// MARK: frame lengths

TEST(MediaHost, FrameLengthsAreCheckedAsSoonAsTheyArrive) {
  // A frame's length is its payload plus 25, so 25 is an empty payload and 8,217 the largest
  // control, 8,192 bytes. After acceptance the upper limit rises to 1,048,576; the lower one
  // stays.
  const struct {
    std::uint32_t length;
    bool accepted;  // before "mediaHello", or after it
    bool stays;
  } cases[] = {
      {24, false, false}, {25, false, true},       {8217, false, true},      {8218, false, false},
      {8218, true, true}, {1'048'576, true, true}, {1'048'577, true, false}, {24, true, false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(std::to_string(entry.length) + (entry.accepted ? " accepted" : " not accepted"));
    MediaHostRig rig;
    MemoryMediaPhone phone(rig);
    if (entry.accepted) {
      ASSERT_TRUE(phone.accept());
    } else {
      phone.sendNonce();
    }
    // With no body following, a connection that stays open is simply waiting for the rest of the
    // frame.
    phone.send(lengthOnly(entry.length));
    EXPECT_EQ(!phone.closed(), entry.stays);
    if (entry.accepted && !entry.stays) {
      EXPECT_EQ(rig.last("closed")->reason, couldNotVerify);
    } else {
      EXPECT_EQ(rig.count("closed"), 0u);
    }
  }
}

TEST(MediaHost, AHelloOfTheLargestAdmittedLengthIsAccepted) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  phone.sendNonce();
  phone.received();
  std::string hello = R"({"type":"mediaHello"})";
  // Spaces after an object are valid JSON, so the hello reaches exactly the largest control size
  // without changing its meaning.
  hello.resize(MeetingWire::maximumControlSize, ' ');
  const Bytes frame = phone.stream.frame(1, viewOf(hello));
  ASSERT_EQ(frame.size(), 4u + 8217u);
  phone.send(frame);
  EXPECT_EQ(phone.controls().at(0)["type"], "mediaAccepted");
}

// MARK: violations after acceptance

TEST(MediaHost, EveryViolationClosesWithTheGenericReason) {
  // The payload sizes in the names include the eight bytes of the timestamp: 1,921 bytes of sound
  // make 1,929. Each case is built on an accepted connection of its own, since the first violation
  // ends it.
  const struct {
    const char* name;
    std::function<Bytes(phone::MediaPhoneStream&)> frame;
  } cases[] = {
      {"unknown type", [](auto& s) { return s.frame(2, bytesOf("{}")); }},
      {"unknown control",
       [](auto& s) {
         return s.control({{"type", "mediaBye"}});
       }},
      {"second hello", [](auto& s) { return s.hello(); }},
      {"control not an object", [](auto& s) { return s.frame(1, bytesOf("[1]")); }},
      {"control nested 4,000 deep",
       [](auto& s) {
         return s.frame(1, bytesOf("{\"type\":\"mediaPing\",\"x\":" + std::string(4000, '[') +
                                   std::string(4000, ']') + "}"));
       }},
      {"control nested 33 deep",
       [](auto& s) {
         // 32 arrays inside the object make 33 levels, one more than the host admits.
         return s.frame(1, bytesOf("{\"type\":\"mediaPing\",\"x\":" + std::string(32, '[') +
                                   std::string(32, ']') + "}"));
       }},
      {"ping, then a NUL",
       [](auto& s) {
         return s.frame(1, bytesOf(std::string(R"({"type":"mediaPing"})") + '\0' + "\xff"));
       }},
      {"state, then a NUL",
       [](auto& s) {
         return s.frame(1, bytesOf(std::string(R"({"type":"mediaState","sound":true,)"
                                               R"("microphone":true,"camera":true})") +
                                   '\0'));
       }},
      {"state with a number",
       [](auto& s) {
         // A flag must be a JSON boolean; 1 is not taken for true.
         return s.control(
             {{"type", "mediaState"}, {"sound", true}, {"microphone", true}, {"camera", 1}});
       }},
      {"state missing a flag",
       [](auto& s) {
         return s.control({{"type", "mediaState"}, {"sound", true}, {"microphone", true}});
       }},
      {"microphone 1,929 bytes", [](auto& s) { return s.audio(1, pcmOf(1921)); }},
      {"microphone 8 bytes", [](auto& s) { return s.frame(4, pcmOf(8)); }},
      {"microphone odd", [](auto& s) { return s.audio(1, pcmOf(3)); }},
      {"camera 9 bytes", [](auto& s) { return s.frame(5, pcmOf(9, 0)); }},
      {"camera flags 0x20", [](auto& s) { return s.camera(0x20, 1, pcmOf(10)); }},
      {"skipped sequence",
       [](auto& s) {
         // Leaves out one number, so the frame is sealed correctly but is not the one the host
         // expects next.
         s.keys().setSendSequence(s.keys().sendSequence() + 1);
         return s.control({{"type", "mediaPing"}});
       }},
      {"repeated sequence",
       [](auto& s) {
         // Uses the number of the previous frame again, as a replayed frame would.
         s.keys().setSendSequence(s.keys().sendSequence() - 1);
         return s.control({{"type", "mediaPing"}});
       }},
      {"bad tag",
       [](auto& s) {
         Bytes frame = s.control({{"type", "mediaPing"}});
         // One changed bit in the last byte is enough for the authentication check to fail.
         frame.back() ^= 1;
         return frame;
       }},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    MediaHostRig rig;
    MemoryMediaPhone phone(rig);
    ASSERT_TRUE(phone.accept());
    // The microphone and camera are granted, so their payloads are checked, not ignored.
    phone.request(false, true, true);
    // Empties the replies to the hello and the request, so that the check after the bad frame sees
    // only what came later.
    phone.received();
    // A ping behind the bad frame in the same read is not answered.
    const Bytes bad = entry.frame(phone.stream);
    // Sealed after the bad frame, as it is sent after it; otherwise its own sequence number would
    // be wrong.
    const Bytes ping = phone.stream.control({{"type", "mediaPing"}});
    phone.send(concatenate(bad, ping));
    EXPECT_TRUE(phone.closed());
    EXPECT_TRUE(typesOf(phone.received()).empty());
    ASSERT_EQ(rig.count("closed"), 1u);
    EXPECT_EQ(rig.last("closed")->reason, couldNotVerify);
  }
}

TEST(MediaHost, ConnectionEndsHaveTheirOwnReasons) {
  // An end or error while reading counts as the phone having ended; a failure or cancellation of
  // the connection itself counts as an interruption.
  const struct {
    const char* name;
    std::function<void(MemoryPhoneEnd&)> end;
    std::string reason;
  } cases[] = {
      {"phone finished", [](auto& e) { e.endStream(); }, "Meeting connection ended."},
      {"receive error", [](auto& e) { e.failReceive("reset"); }, "Meeting connection ended."},
      {"connection failed", [](auto& e) { e.failConnection("down"); },
       "Meeting connection interrupted."},
      {"cancelled", [](auto& e) { e.cancelByNetwork(); }, "Meeting connection interrupted."},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    MediaHostRig rig;
    MemoryMediaPhone phone(rig);
    ASSERT_TRUE(phone.accept());
    entry.end(*phone.end);
    rig.run();
    ASSERT_EQ(rig.count("closed"), 1u);
    EXPECT_EQ(rig.last("closed")->reason, entry.reason);
  }
}

TEST(MediaHost, AFailedSendInterrupts) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  phone.sendNonce();
  phone.received();
  // Held before the hello is sent, so that the host's "mediaAccepted" stays in flight and can be
  // made to fail.
  phone.end->holdSends(true);
  phone.send(phone.stream.hello());
  phone.end->completeSends(1, "broken pipe");
  rig.run();
  ASSERT_EQ(rig.count("closed"), 1u);
  // Reported although the phone never got its answer: the connection counts as accepted once the
  // hello has been handled.
  EXPECT_EQ(rig.last("closed")->reason, "Meeting connection interrupted.");
}

TEST(MediaHost, AFailedNonceSendClosesSilently) {
  MediaHostRig rig;
  auto phone = rig.transport->connect();
  // The nonce goes out as soon as the queue runs, so sends must be held before that. No hello has
  // arrived, hence the silent close.
  phone->holdSends(true);
  rig.run();
  ASSERT_EQ(phone->unfinishedSends(), 1u);
  phone->completeSends(1, "broken pipe");
  rig.run();
  EXPECT_TRUE(phone->cancelled());
  EXPECT_EQ(rig.count("closed"), 0u);
}

// MARK: time-outs, on a clock that starts at 0

TEST(MediaHost, TimeOuts) {
  {
    SCOPED_TRACE("no hello within 5 seconds: silent");
    MediaHostRig rig;
    MemoryMediaPhone phone(rig);
    phone.sendNonce();
    rig.advance(5.0);
    expectTimeOutWithinASecond(rig, phone, /*reported=*/false);
  }
  {
    SCOPED_TRACE("35 seconds idle; a ping every 30 seconds keeps it");
    MediaHostRig rig;
    MemoryMediaPhone phone(rig);
    ASSERT_TRUE(phone.accept());
    // Three pings take the clock to 90 seconds, far beyond the idle limit, so each one must have
    // started the count again. The 35 seconds after them lead exactly to the limit.
    for (int i = 0; i < 3; ++i) {
      rig.advance(30.0);
      phone.send(phone.stream.control({{"type", "mediaPing"}}));
      ASSERT_EQ(phone.controls().at(0)["type"], "mediaPong");
    }
    rig.advance(35.0);
    expectTimeOutWithinASecond(rig, phone, /*reported=*/true);
  }
  {
    SCOPED_TRACE("a send in flight for over 5 seconds");
    MediaHostRig rig;
    MemoryMediaPhone phone(rig);
    phone.sendNonce();
    phone.received();
    phone.end->holdSends(true);
    phone.send(phone.stream.hello());
    // The reply to the hello has been in flight for three seconds when the ping arrives. Two more
    // make five, counted from the send and not from the ping.
    rig.advance(3.0);
    phone.send(phone.stream.control({{"type", "mediaPing"}}));  // activity does not help
    rig.advance(2.0);
    expectTimeOutWithinASecond(rig, phone, /*reported=*/true);
  }
  {
    SCOPED_TRACE("no send yet at uptime 0 is not a stalled send");
    MediaHostRig rig;
    MemoryMediaPhone phone(rig);
    // Accepted at uptime 0, so a send time of 0 must not be mistaken for a send begun then. Ten
    // seconds are over the limit for sends and under the idle limit.
    ASSERT_TRUE(phone.accept());
    rig.advance(10.0);
    EXPECT_FALSE(phone.closed());
  }
}

// MARK: admission

TEST(MediaHost, OnePhoneAtATimeAndFiveAdmissionsAMinute) {
  MediaHostRig rig;
  {
    // A second connection while the first waits for its nonce is refused and not counted.
    MemoryMediaPhone first(rig);
    // Had this refusal been counted, the last of the four phones below would find the five
    // admissions used up.
    auto second = rig.connect();
    EXPECT_TRUE(second->cancelled());
    EXPECT_FALSE(first.closed());
    first.end->endStream();
    rig.run();
  }
  // With the first phone, admissions fall at 0, 0, 10, 20 and 30 seconds, and the loop leaves the
  // clock at 40.
  for (int i = 0; i < 4; ++i) {
    MemoryMediaPhone phone(rig);
    EXPECT_FALSE(phone.closed());
    phone.end->endStream();
    rig.run();
    rig.advance(10.0);
  }
  // Five admitted within the minute: the sixth is refused until the oldest is over 60 s old.
  auto refused = rig.connect();
  EXPECT_TRUE(refused->cancelled());
  // At exactly 60 seconds the oldest still counts.
  rig.advance(20.0);
  EXPECT_TRUE(rig.connect()->cancelled());
  // At 60.5 seconds both admissions made at 0 are out of the window, so a new phone fits.
  rig.advance(0.5);
  MemoryMediaPhone admitted(rig);
  EXPECT_FALSE(admitted.closed());
  EXPECT_TRUE(admitted.accept());
}

TEST(MediaHost, ANonceFailureRefusesTheConnection) {
  // Declared first and so destroyed last: the queue and the host use this clock without owning it.
  auto clock = std::make_unique<FakeClock>(0.0);
  auto queue = std::make_shared<ManualMainQueue>(*clock);
  auto transport = std::make_shared<MemoryTransport>(*queue);
  MeetingMediaHostSeams seams;
  seams.queue = queue;
  seams.transport = transport;
  seams.clock = clock.get();
  // The host is put together by hand here because its nonce source must throw, while the rig
  // provides one that works.
  seams.makeNonce = []() -> Bytes {
    throw std::runtime_error("Could not start a secure meeting connection.");
  };
  auto host = MeetingMediaHost::create(testMediaSecret(), std::make_unique<FakeCameraDecoder>(),
                                       std::move(seams));
  host->start();
  queue->drain();
  auto phone = transport->connect();
  queue->drain();
  // The exception must not leave the queue: the connection is refused and not a byte is sent on
  // it.
  EXPECT_TRUE(phone->cancelled());
  EXPECT_TRUE(phone->takeSent().empty());
  // Releases the host and runs what it leaves on the queue while the clock and the transport still
  // exist.
  host.reset();
  queue->drain();
}

// MARK: controls and grants

TEST(MediaHost, PingBeforeHelloClosesAndAfterItIsAnswered) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  ASSERT_TRUE(phone.accept());
  // The extra key is neither refused nor sent back: the answer is the bare "mediaPong".
  phone.send(phone.stream.control({{"type", "mediaPing"}, {"n", 1}}));
  EXPECT_EQ(phone.controls(), (std::vector<json>{{{"type", "mediaPong"}}}));
  // The deepest nesting admitted: the object and 31 arrays.
  phone.send(phone.stream.frame(1, bytesOf("{\"type\":\"mediaPing\",\"x\":" + std::string(31, '[') +
                                           std::string(31, ']') + "}")));
  EXPECT_EQ(phone.controls(), (std::vector<json>{{{"type", "mediaPong"}}}));
  EXPECT_FALSE(phone.closed());
}

TEST(MediaHost, GrantsNeverExceedRequests) {
  // Each flag is granted only if it was both requested and offered. In the third row the
  // microphone was not requested and the camera not offered, which leaves sound alone.
  const struct {
    MeetingMediaState requested;
    MeetingMediaState offered;
    MeetingMediaState granted;
  } cases[] = {
      {{true, true, true}, {true, true, true}, {true, true, true}},
      {{false, false, false}, {true, true, true}, {false, false, false}},
      {{true, false, true}, {true, true, false}, {true, false, false}},
      {{false, true, false}, {true, true, true}, {false, true, false}},
  };
  for (const auto& entry : cases) {
    MediaHostRig rig;
    MemoryMediaPhone phone(rig);
    ASSERT_TRUE(phone.accept());
    const auto& r = entry.requested;
    phone.send(phone.stream.state(r.sound, r.microphone, r.camera));
    ASSERT_EQ(rig.count("requestedState"), 1u);
    EXPECT_EQ(rig.last("requestedState")->state, r);
    // Nothing is answered until the desktop's status.
    EXPECT_TRUE(phone.controls().empty());
    // The host answers a request only through this call, so the phone hears nothing until the
    // desktop has decided.
    rig.host->updateStatus(entry.offered, "Meeting on.");
    rig.run();
    const auto status = phone.controls();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0], MeetingWire::statusMessage("Meeting on.", entry.granted));
  }
}

TEST(MediaHost, ARequestOnlyLowersWhatIsGranted) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  ASSERT_TRUE(phone.accept());
  phone.request(true, true, true);
  phone.received();
  // Turning the camera off stops it at once; asking for it again does not grant it.
  phone.send(phone.stream.state(true, true, false));
  // Records the wish but gives nothing back, so the frame with timestamp 7 is ignored without
  // closing the connection.
  phone.send(phone.stream.state(true, true, true));
  phone.send(phone.stream.camera(0, 7, pcmOf(20)));
  EXPECT_TRUE(rig.decoder->submitted().empty());
  // The latest request includes the camera again, so this status may grant it, and frame 8 is the
  // first to reach the decoder.
  rig.host->updateStatus({true, true, true}, "again");
  rig.run();
  phone.send(phone.stream.camera(0, 8, pcmOf(20)));
  ASSERT_EQ(rig.decoder->submitted().size(), 1u);
  EXPECT_EQ(rig.decoder->submitted()[0].timestamp, 8u);
}

TEST(MediaHost, StatusBeforeHelloIsNotSent) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  phone.sendNonce();
  phone.received();
  // With no accepted phone the status has no receiver, and it must not go out on a connection that
  // has only exchanged nonces.
  rig.host->updateStatus({true, true, true}, "Meeting on.");
  rig.run();
  EXPECT_TRUE(phone.received().empty());
}

TEST(MediaHost, OversizedControlsAreDroppedAndTheSeventeenthWaitingOneCloses) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  ASSERT_TRUE(phone.accept());
  // 512 characters of 41 bytes each: the "mediaStatus" is far over 8,192 bytes.
  std::string heavy;
  for (int i = 0; i < 512; ++i) {
    heavy += "e";
    // Each combining accent is two bytes, so a character takes 1 + 20 * 2 = 41 bytes and the
    // message 20,992.
    for (int j = 0; j < 20; ++j) heavy += "\xcc\x81";
  }
  rig.host->updateStatus({}, heavy);
  rig.run();
  EXPECT_TRUE(phone.received().empty());
  EXPECT_FALSE(phone.closed());

  // One frame in flight and 16 waiting are allowed; the 17th waiting closes.
  phone.end->holdSends(true);
  Bytes pings;
  // The first reply goes into flight and the other 16 wait, exactly the limit. The single ping
  // after them makes the 17th waiting.
  for (int i = 0; i < 17; ++i) {
    pings = concatenate(pings, phone.stream.control({{"type", "mediaPing"}}));
  }
  phone.send(pings);
  EXPECT_FALSE(phone.closed());
  phone.send(phone.stream.control({{"type", "mediaPing"}}));
  EXPECT_TRUE(phone.closed());
  EXPECT_EQ(rig.last("closed")->reason, "Meeting connection is too slow.");
}

TEST(MediaHost, APhoneThatReadsIsAnsweredHoweverManyControlsOneReadHolds) {
  // The network takes every reply at once; their completions run only after the read.
  for (const int count : {17, 18, 200}) {
    SCOPED_TRACE(count);
    MediaHostRig rig;
    MemoryMediaPhone phone(rig);
    ASSERT_TRUE(phone.accept());
    Bytes pings;
    for (int i = 0; i < count; ++i) {
      pings = concatenate(pings, phone.stream.control({{"type", "mediaPing"}}));
    }
    phone.send(pings);
    EXPECT_FALSE(phone.closed());
    const auto replies = phone.controls();
    EXPECT_EQ(replies.size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(std::all_of(replies.begin(), replies.end(),
                            [](const auto& reply) { return reply["type"] == "mediaPong"; }));
    EXPECT_EQ(rig.count("closed"), 0u);
  }
}

// MARK: sound to the phone

TEST(MediaHost, SoundFlowsOnlyWhileGrantedAndControlsGoFirst) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  ASSERT_TRUE(phone.accept());
  // Sound submitted before the grant is discarded, not kept: timestamp 1 does not turn up later
  // either.
  rig.host->submitAudio(pcmOf(3840), 1);
  rig.run();
  EXPECT_TRUE(phone.received().empty());

  phone.request(true, false, false);
  phone.received();
  phone.end->holdSends(true);
  rig.host->submitAudio(pcmOf(3840), 10);  // goes out at once
  rig.host->submitAudio(pcmOf(3840), 11);
  rig.run();
  // The pong is queued after packet 11 but leaves before it, because waiting controls go ahead of
  // waiting sound.
  phone.send(phone.stream.control({{"type", "mediaPing"}}));
  rig.host->submitAudio(pcmOf(3840), 12);
  rig.run();
  // One frame is in flight at a time. The rest wait in the host, where their order can still
  // change.
  EXPECT_EQ(phone.end->unfinishedSends(), 1u);
  // One round for each of the four frames: finishing a send lets the host start the next.
  for (int i = 0; i < 4; ++i) {
    phone.end->completeSends(1);
    rig.run();
  }
  EXPECT_EQ(typesOf(phone.received()),
            (std::vector<std::string>{"audio:10", "mediaPong", "audio:11", "audio:12"}));
}

TEST(MediaHost, FiveSoundPacketsWaitAndTheOldestGoes) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  ASSERT_TRUE(phone.accept());
  phone.request(true, false, false);
  phone.received();
  // All six are submitted before the queue runs, so none has left yet. The sixth pushes out the
  // oldest, timestamp 1.
  for (std::uint64_t t = 1; t <= 6; ++t) rig.host->submitAudio(pcmOf(3840), t);
  // Not whole 4-byte frames, empty or too long: dropped.
  rig.host->submitAudio(pcmOf(3842), 100);
  rig.host->submitAudio(pcmOf(3838), 101);
  rig.host->submitAudio({}, 102);
  // 3,844 is a multiple of four and fails only for being over 3,840 bytes; 3,838 fails only for
  // not being whole frames.
  rig.host->submitAudio(pcmOf(3844), 103);
  rig.run();
  EXPECT_EQ(typesOf(phone.received()),
            (std::vector<std::string>{"audio:2", "audio:3", "audio:4", "audio:5", "audio:6"}));
  // Four bytes are a single stereo frame: a packet may be shorter than 20 ms.
  rig.host->submitAudio(pcmOf(4), 7);
  rig.run();
  const auto frames = phone.received();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, 4);
  EXPECT_EQ(frames[0].payload, concatenate(encodeBigEndianUInt64(7), pcmOf(4)));
}

TEST(MediaHost, TurningSoundOffEmptiesTheQueueAtOnce) {
  // Sound can be taken back by the phone's request or by the desktop's status, and both must empty
  // the queue.
  for (const bool byPhone : {true, false}) {
    SCOPED_TRACE(byPhone ? "mediaState" : "updateStatus");
    MediaHostRig rig;
    MemoryMediaPhone phone(rig);
    ASSERT_TRUE(phone.accept());
    phone.request(true, false, false);
    phone.received();
    phone.end->holdSends(true);
    // Packet 1 goes into flight and can no longer be recalled; 2 and 3 are waiting when sound is
    // turned off.
    for (std::uint64_t t = 1; t <= 3; ++t) rig.host->submitAudio(pcmOf(3840), t);
    rig.run();
    if (byPhone) {
      phone.send(phone.stream.state(false, false, false));
    } else {
      rig.host->updateStatus({}, "Sound off.");
      rig.run();
    }
    phone.end->holdSends(false);
    // Finishing sends gives a packet left in the queue its chance to go out, so its absence shows
    // that the queue was emptied and not just blocked.
    for (int i = 0; i < 3; ++i) {
      phone.end->completeSends(1);
      rig.run();
    }
    const auto types = typesOf(phone.received());
    // Only the packet already in flight (and the status) went out.
    EXPECT_EQ(std::count(types.begin(), types.end(), "audio:1"), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "audio:2"), 0);
    EXPECT_EQ(std::count(types.begin(), types.end(), "audio:3"), 0);
  }
}

// MARK: microphone and camera from the phone

TEST(MediaHost, MicrophonePacketsReachTheOwnerOnlyWhileGranted) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  ASSERT_TRUE(phone.accept());
  // Well formed but not granted: the packet is dropped and the connection goes on, as the request
  // below needs.
  phone.send(phone.stream.audio(5, pcmOf(1920)));
  EXPECT_EQ(rig.count("microphone"), 0u);
  phone.request(false, true, false);
  phone.send(phone.stream.audio(6, pcmOf(1920, 2)));
  ASSERT_EQ(rig.count("microphone"), 1u);
  EXPECT_EQ(rig.last("microphone")->timestamp, 6u);
  EXPECT_EQ(rig.last("microphone")->pcm, pcmOf(1920, 2));
}

TEST(MediaHost, MicrophoneStatisticsEveryFiveSeconds) {
  std::vector<LogRecord> lines;
  setLogSink([&](const LogRecord& record) { lines.push_back(record); });
  {
    MediaHostRig rig;
    MemoryMediaPhone phone(rig);
    ASSERT_TRUE(phone.accept());
    phone.request(false, true, false);
    // Samples 16384 (0.5) and -32768 (-1.0) and two zeros.
    const Bytes pcm = {0x00, 0x40, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00};
    phone.send(phone.stream.audio(1, pcm));
    // One second short of the interval, so nothing may be written yet.
    rig.advance(4.0);
    EXPECT_TRUE(lines.empty());
    rig.advance(1.0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].subsystem, "com.tessavue.mac");
    EXPECT_EQ(lines[0].category, "meeting-health");
    EXPECT_EQ(lines[0].level, LogLevel::info);
    EXPECT_EQ(lines[0].text,
              "Microphone receive: seconds=5.000000 packets=1 samples=4 nonzero=2 "
              "rms=0.559017 peak=1.000000");
    // No packets: still written, with rms 0.
    rig.advance(5.0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text,
              "Microphone receive: seconds=5.000000 packets=0 samples=0 nonzero=0 "
              "rms=0.000000 peak=0.000000");
    // Microphone off: no more lines.
    phone.send(phone.stream.state(false, false, false));
    rig.advance(10.0);
    EXPECT_EQ(lines.size(), 2u);
  }
  // The sink holds a reference to `lines`, so it has to be removed before the list goes out of
  // scope.
  setLogSink(nullptr);
}

TEST(MediaHost, CameraFramesGoToTheDecoderOnlyWhileGranted) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  ASSERT_TRUE(phone.accept());
  // A start code and a few bytes of a slice. The fake decoder only records them, so they need not
  // form a picture.
  const Bytes annexB = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  // Not granted: ignored, but it keeps the connection alive.
  rig.advance(30.0);
  phone.send(phone.stream.camera(0x14, 3, annexB));
  // 60 seconds in all, well over the idle limit of 35; only the ignored frame in the middle keeps
  // the phone connected.
  rig.advance(30.0);
  EXPECT_FALSE(phone.closed());
  EXPECT_TRUE(rig.decoder->submitted().empty());

  phone.request(false, false, true);
  // Eight different timestamp bytes, so a wrong byte order or a cut value would show.
  phone.send(phone.stream.camera(0x14, 0x0102030405060708, annexB));
  const auto submitted = rig.decoder->submitted();
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].flags, 0x14);
  EXPECT_EQ(submitted[0].timestamp, 0x0102030405060708u);
  EXPECT_EQ(submitted[0].annexB, annexB);
}

TEST(MediaHost, DecodedFramesAndKeyframeRequestsFollowTheGrant) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  ASSERT_TRUE(phone.accept());
  auto image = std::make_shared<const BGRAImage>(BGRAImage::blank(4, 2));
  // The decoder may still report after the camera was turned off. Without a grant the host neither
  // passes the picture on nor asks for a keyframe.
  rig.decoder->emitFrame(image, 1);
  rig.decoder->requestKeyframe();
  rig.run();
  EXPECT_EQ(rig.count("camera"), 0u);
  EXPECT_TRUE(phone.received().empty());

  phone.request(false, false, true);
  phone.received();
  rig.decoder->emitFrame(image, 2);
  rig.decoder->requestKeyframe();
  rig.run();
  ASSERT_EQ(rig.count("camera"), 1u);
  EXPECT_EQ(rig.last("camera")->timestamp, 2u);
  // Compares pointers: the owner receives the decoder's own image, not a copy.
  EXPECT_EQ(rig.last("camera")->frame, image);
  EXPECT_EQ(phone.controls(), (std::vector<json>{{{"type", "cameraKeyframe"}}}));
}

TEST(MediaHost, EveryCloseResetsTheDecoder) {
  MediaHostRig rig;
  MemoryMediaPhone phone(rig);
  ASSERT_TRUE(phone.accept());
  phone.request(false, false, true);
  // Earlier steps may have reset the decoder already, so only the increase caused by the close is
  // checked.
  const int before = rig.decoder->resets();
  phone.end->endStream();
  rig.run();
  EXPECT_GT(rig.decoder->resets(), before);
}

// MARK: stop

TEST(MediaHost, StopReportsExactlyOnceAndWipesTheSecret) {
  for (const int phones : {0, 1, 2}) {
    SCOPED_TRACE(phones == 0 ? "no phone" : phones == 1 ? "phone not accepted" : "phone accepted");
    MediaHostRig rig;
    std::optional<MemoryMediaPhone> phone;
    if (phones > 0) {
      phone.emplace(rig);
      if (phones == 2) {
        ASSERT_TRUE(phone->accept());
      }
    }
    EXPECT_EQ(rig.secretSize(), 32u);
    // The second call comes before the queue has run, so the two stops are pending together and
    // must still give one report.
    rig.host->stop();
    rig.host->stop();
    rig.run();
    ASSERT_EQ(rig.count("closed"), 1u);
    // A stop is reported whether or not a phone was accepted, unlike the silent close of an
    // unaccepted connection.
    EXPECT_EQ(rig.last("closed")->reason, "Meeting sharing stopped.");
    EXPECT_EQ(rig.secretSize(), 0u);
    if (phone) {
      EXPECT_TRUE(phone->closed());
    }
    // Stopped for good: no new listener, no new phone.
    rig.host->start();
    rig.run();
    EXPECT_EQ(rig.transport->listenersMade(), 1u);
    // Long enough for the hello and send limits to pass, so a timer left running would show up as
    // a second report.
    rig.advance(10.0);
    EXPECT_EQ(rig.count("closed"), 1u);
  }
}

}  // namespace
}  // namespace tessavue::testing
