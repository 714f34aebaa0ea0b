// The media host on its own network queue and real TCP on loopback, with the test phone written
// from docs/protocol.md. The clock is fake: time-outs are reached by moving it, and the host's
// one-second timer notices on its next tick.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "app/meeting/meeting_media_host.hpp"
#include "app/meeting/meeting_wire.hpp"
#include "app/session/network_queue.hpp"
#include "common/big_endian.hpp"
#include "tests/meeting/fake_camera_decoder.hpp"
#include "tests/phone/media_phone.hpp"

namespace tessavue::testing {
namespace {

using nlohmann::json;

// Passed to the host and to the phone in connect(), so both ends derive the same keys. The length
// matters too: the host does not listen with a secret of another size, such as 31 or 33 bytes.
Bytes secretBytes() { return Bytes(32, 0x3c); }

// Bridges two threads. The host's callbacks run on the network queue and append to `events`, while
// the test thread waits in waitFor() or reads with count(). `mutex` guards `events`; the decoder,
// port and clock are used by tests directly.
class LoopbackMediaHost {
 public:
  // One shape for all five callbacks; fields that a callback has no value for keep their defaults.
  struct Event {
    std::string kind;
    // The port in decimal for "listening", the reason for "closed".
    std::string text;
    MeetingMediaState state;
    std::uint64_t timestamp = 0;
    // Bytes of sound for "microphone", but the picture's width in pixels for "camera".
    std::size_t size = 0;
  };

  LoopbackMediaHost() {
    auto fake = std::make_unique<FakeCameraDecoder>();
    // The raw pointer has to be taken before the move below. The host owns the decoder from then
    // on, so the pointer is good only while the host lives.
    decoder = fake.get();
    // No transport and no nonce maker are set, which leaves the host on its own defaults. Only the
    // queue and the clock are replaced.
    MeetingMediaHostSeams seams;
    seams.queue = queue;
    seams.clock = &clock;
    host = MeetingMediaHost::create(secretBytes(), std::move(fake), std::move(seams));
    // The callbacks are all set before start(). Once the host runs, its queue may call them at any
    // moment, and setting them later would race with that thread.
    host->onListening = [this](std::uint16_t port) {
      record({"listening", std::to_string(port), {}, 0, 0});
    };
    host->onRequestedState = [this](MeetingMediaState state) {
      record({"requestedState", {}, state, 0, 0});
    };
    host->onMicrophone = [this](Bytes pcm, std::uint64_t timestamp) {
      record({"microphone", {}, {}, timestamp, pcm.size()});
    };
    host->onCamera = [this](std::shared_ptr<const BGRAImage> frame, std::uint64_t timestamp) {
      record({"camera", {}, {}, timestamp, static_cast<std::size_t>(frame->width)});
    };
    host->onClosed = [this](std::string reason) { record({"closed", reason, {}, 0, 0}); };
    host->start();
    // Blocks until the host reports its port, so each test body starts with a port it can connect
    // to. After five seconds without one the constructor throws.
    const auto ready = waitFor("listening");
    if (!ready) throw std::runtime_error("media host did not listen");
    port = static_cast<std::uint16_t>(std::stoi(ready->text));
  }
  ~LoopbackMediaHost() {
    host.reset();
    // Once the queue has moved past any handler still holding the host, nothing reaches this
    // object or its clock any more.
    queue->sync([] {});
  }

  // Hands out the oldest event of this kind that was not handed out before, and marks it. Events
  // recorded before the call count as well, so nothing is missed between an action and the wait.
  // Two "closed" events need two calls; a third call would run into the time limit and return
  // nothing.
  std::optional<Event> waitFor(const std::string& kind, double seconds = 5.0) {
    std::unique_lock lock(mutex);
    std::optional<Event> found;
    // The predicate is tested before the first sleep and after each wake-up, with the lock held,
    // so it can mark the entry and copy it in one step. Fractions of a second are kept to the
    // millisecond: 0.25 becomes 250.
    changed.wait_for(lock, std::chrono::milliseconds(static_cast<long>(seconds * 1000)), [&] {
      for (auto& entry : events) {
        if (!entry.second && entry.first.kind == kind) {
          entry.second = true;
          found = entry.first;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Counts events whether or not waitFor() has handed them out. It does not wait, so a check for
  // zero means something only after settle() or a reply that proves the host got that far.
  std::size_t count(const std::string& kind) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& entry : events) n += entry.first.kind == kind ? 1 : 0;
    return n;
  }
  // A barrier: the empty task gets its turn after the work already queued, so whatever that work
  // records is visible to the next count().
  void settle() {
    queue->sync([] {});
  }

  std::unique_ptr<phone::MediaPhoneClient> connect(bool ipv6 = false) {
    return phone::MediaPhoneClient::connect(port, secretBytes(), ipv6);
  }

  // Members are destroyed from the bottom up, so `events` and `mutex` go before the queue and this
  // clock. The sync in the destructor is what keeps a late callback from touching them.
  FakeClock clock{0.0};
  std::shared_ptr<NetworkQueue> queue = std::make_shared<NetworkQueue>(meetingNetworkQueueLabel);
  FakeCameraDecoder* decoder = nullptr;
  std::shared_ptr<MeetingMediaHost> host;
  std::uint16_t port = 0;

 private:
  // Called on the network queue. The lock is released before the notification, so a woken waiter
  // can take it at once.
  void record(Event event) {
    {
      std::lock_guard lock(mutex);
      events.emplace_back(std::move(event), false);
    }
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  // The flag turns true once waitFor() has handed the event out. Entries are never removed, which
  // is why count() can still see them.
  std::vector<std::pair<Event, bool>> events;
};

TEST(MediaHostLoopback, RunsOnTheMeetingQueue) {
  LoopbackMediaHost host;
  // The label is spelled out rather than taken from the constant the queue was built with, so a
  // changed constant is noticed here.
  EXPECT_EQ(host.queue->label(), "app.tessavue.meeting.network");
  EXPECT_NE(host.port, 0);
}

TEST(MediaHostLoopback, TheClientNonceMayGoFirstAndFramesMayFollowItInOneWrite) {
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    LoopbackMediaHost host;
    auto phone = host.connect(ipv6);
    ASSERT_TRUE(phone);
    // The phone's nonce leaves before it has read anything of the host's.
    ASSERT_TRUE(phone->sendNonce());
    // The hello is sealed with keys that depend on both nonces, so the phone has to read the
    // host's nonce before it can build one.
    ASSERT_TRUE(phone->waitForKeys());
    ASSERT_TRUE(phone->sendRaw(phone->stream().hello()));
    EXPECT_EQ(phone->receiveControl(), (json{{"type", "mediaAccepted"}}));
  }
  {
    SCOPED_TRACE("nonce and hello in one write");
    LoopbackMediaHost host;
    auto phone = host.connect();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->waitForKeys());
    // Two separate statements on purpose. Sealing takes the next sequence number, and C++ does not
    // fix the order in which function arguments are evaluated, so building both inside the call
    // below could number the ping first.
    const Bytes hello = phone->stream().hello();
    const Bytes ping = phone->stream().control({{"type", "mediaPing"}});
    ASSERT_TRUE(phone->sendRaw(concatenate(phone->stream().clientNonce(), hello, ping)));
    EXPECT_EQ(phone->receiveControl(), (json{{"type", "mediaAccepted"}}));
    EXPECT_EQ(phone->receiveControl(), (json{{"type", "mediaPong"}}));
  }
}

TEST(MediaHostLoopback, AnythingButHelloFirstEndsTheConnectionSilently) {
  // Before the hello, a length may run from 25 to 8,217, so 24 and 8,218 each miss by one. The
  // first entry is a well-formed frame of the wrong kind. The entries are functions because a
  // frame can be sealed only once the connection has its keys.
  const struct {
    const char* name;
    std::function<Bytes(phone::MediaPhoneStream&)> first;
  } cases[] = {
      {"ping",
       [](auto& s) {
         return s.control({{"type", "mediaPing"}});
       }},
      {"length 8,218", [](auto&) { return encodeBigEndianUInt32(8218); }},
      {"length 24", [](auto&) { return encodeBigEndianUInt32(24); }},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    LoopbackMediaHost host;
    auto phone = host.connect();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->sendNonce());
    ASSERT_TRUE(phone->waitForKeys());
    ASSERT_TRUE(phone->sendRaw(entry.first(phone->stream())));
    EXPECT_TRUE(phone->waitForClose());
    // The phone may see the close before the host's handler has finished. Without this barrier the
    // count could be read too early and pass by luck.
    host.settle();
    EXPECT_EQ(host.count("closed"), 0u);
    // The slot is free again.
    auto next = host.connect();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->accept());
  }
}

TEST(MediaHostLoopback, MediaFlowBothWaysAndStop) {
  LoopbackMediaHost host;
  auto phone = host.connect();
  ASSERT_TRUE(phone && phone->accept());
  ASSERT_TRUE(phone->sendRaw(phone->stream().state(true, true, true)));
  // The grant below is cut down to what the phone asked for, so the request must have reached the
  // host before updateStatus() is called.
  const auto requested = host.waitFor("requestedState");
  ASSERT_TRUE(requested);
  EXPECT_EQ(requested->state, (MeetingMediaState{true, true, true}));
  host.host->updateStatus({true, false, true}, "Sharing sound and camera.");
  EXPECT_EQ(phone->receiveControl(),
            MeetingWire::statusMessage("Sharing sound and camera.", {true, false, true}));

  // Sound to the phone.
  host.host->submitAudio(Bytes(3840, 7), 20'000);
  const auto sound = phone->receive();
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->type, 4);
  // The payload is an 8-byte big-endian timestamp followed by the sound: 8 + 3,840 = 3,848 bytes.
  EXPECT_EQ(sound->payload, concatenate(encodeBigEndianUInt64(20'000), Bytes(3840, 7)));

  // The microphone is not granted: its packets are ignored. The camera is.
  ASSERT_TRUE(phone->sendRaw(phone->stream().audio(1, Bytes(1920, 1))));
  ASSERT_TRUE(phone->sendRaw(phone->stream().camera(0x10, 99, Bytes{0, 0, 0, 1, 0x65, 1})));
  // The ping works as a fence. Frames are handled in order, so its pong proves that the microphone
  // and camera packets before it were dealt with, and the zero count below is a real result.
  ASSERT_TRUE(phone->sendRaw(phone->stream().control({{"type", "mediaPing"}})));
  EXPECT_EQ(phone->receiveControl(), (json{{"type", "mediaPong"}}));
  EXPECT_EQ(host.count("microphone"), 0u);
  ASSERT_EQ(host.decoder->submitted().size(), 1u);
  EXPECT_EQ(host.decoder->submitted()[0].flags, 0x10);
  EXPECT_EQ(host.decoder->submitted()[0].timestamp, 99u);

  host.decoder->emitFrame(std::make_shared<const BGRAImage>(BGRAImage::blank(8, 4)), 99);
  const auto camera = host.waitFor("camera");
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->timestamp, 99u);
  host.decoder->requestKeyframe();
  EXPECT_EQ(phone->receiveControl(), (json{{"type", "cameraKeyframe"}}));

  host.host->stop();
  EXPECT_TRUE(phone->waitForClose());
  const auto closed = host.waitFor("closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->text, "Meeting sharing stopped.");
}

// Unlike a failure before the hello, which is silent, a violation by an accepted phone is reported
// to the owner. The length case sends four bytes only: 1,048,577 is one over the limit and is
// refused without waiting for a body.
TEST(MediaHostLoopback, ViolationsAfterAcceptanceCloseWithTheGenericReason) {
  const struct {
    const char* name;
    std::function<Bytes(phone::MediaPhoneStream&)> frame;
  } cases[] = {
      {"unknown control",
       [](auto& s) {
         return s.control({{"type", "mediaBye"}});
       }},
      {"camera flags 0x20", [](auto& s) { return s.camera(0x20, 1, Bytes(4, 0)); }},
      {"length 1,048,577", [](auto&) { return encodeBigEndianUInt32(1'048'577); }},
      {"state with a number",
       [](auto& s) {
         return s.control(
             {{"type", "mediaState"}, {"sound", 0}, {"microphone", true}, {"camera", true}});
       }},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    LoopbackMediaHost host;
    auto phone = host.connect();
    ASSERT_TRUE(phone && phone->accept());
    ASSERT_TRUE(phone->sendRaw(entry.frame(phone->stream())));
    EXPECT_TRUE(phone->waitForClose());
    const auto closed = host.waitFor("closed");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->text, "Meeting connection could not be verified.");
  }
}

TEST(MediaHostLoopback, GrantsNeverExceedRequests) {
  LoopbackMediaHost host;
  auto phone = host.connect();
  ASSERT_TRUE(phone && phone->accept());
  ASSERT_TRUE(phone->sendRaw(phone->stream().state(false, true, false)));
  ASSERT_TRUE(host.waitFor("requestedState"));
  // All three are offered but only the microphone was requested, and each flag needs both, so the
  // phone is told {false, true, false}.
  host.host->updateStatus({true, true, true}, "All on.");
  EXPECT_EQ(phone->receiveControl(), MeetingWire::statusMessage("All on.", {false, true, false}));
  // Sound was not asked for: none is sent.
  host.host->submitAudio(Bytes(3840, 1), 1);
  ASSERT_TRUE(phone->sendRaw(phone->stream().control({{"type", "mediaPing"}})));
  // Takes the next frame of whatever type. A sound packet sent ahead of the pong would turn up
  // here and fail the comparison.
  const auto next = phone->receive();
  ASSERT_TRUE(next);
  EXPECT_EQ(phone::controlOf(*next), (json{{"type", "mediaPong"}}));
}

TEST(MediaHostLoopback, ControlsOvertakeWaitingSoundAndTheOldestOfSixPacketsGoes) {
  LoopbackMediaHost host;
  auto phone = host.connect();
  ASSERT_TRUE(phone && phone->accept());
  ASSERT_TRUE(phone->sendRaw(phone->stream().state(true, false, false)));
  ASSERT_TRUE(host.waitFor("requestedState"));
  host.host->updateStatus({true, false, false}, "Sound on.");
  // Reads the first status away, so that the only "mediaStatus" in `order` is the one queued
  // behind the sound.
  ASSERT_TRUE(phone->receiveControl());

  // Six packets in one turn of the queue: one drain takes the newest five. While the first of them
  // is in flight a status is queued; it leaves before the remaining four.
  host.host->perform([](MeetingMediaHost& self) {
    for (std::uint64_t t = 1; t <= 6; ++t) self.submitAudio(Bytes(3840, 2), t);
    self.updateStatus({true, false, false}, "Still on.");
  });
  std::vector<std::string> order;
  for (int i = 0; i < 6; ++i) {
    const auto frame = phone->receive();
    ASSERT_TRUE(frame);
    if (frame->type == 4) {
      order.push_back(std::to_string(decodeBigEndianUInt64(frame->payload)));
    } else {
      // A frame that is no control becomes a null value here; turning that into a string throws,
      // which fails the test.
      order.push_back(phone::controlOf(*frame).value_or(json{})["type"]);
    }
  }
  // Packet 1 was pushed out by packet 6, since five may wait. Packet 2 was already on its way when
  // the status came, so the status could pass only 3 to 6.
  EXPECT_EQ(order, (std::vector<std::string>{"2", "mediaStatus", "3", "4", "5", "6"}));
}

TEST(MediaHostLoopback, MicrophonePacketsArriveWhileGranted) {
  LoopbackMediaHost host;
  auto phone = host.connect();
  ASSERT_TRUE(phone && phone->accept());
  ASSERT_TRUE(phone->sendRaw(phone->stream().state(false, true, false)));
  ASSERT_TRUE(host.waitFor("requestedState"));
  host.host->updateStatus({true, true, true}, "Microphone on.");
  // Besides checking the grant, reading the status makes sure it is in force before the packet is
  // sent; a packet that came earlier would be ignored.
  EXPECT_EQ(phone->receiveControl(),
            MeetingWire::statusMessage("Microphone on.", {false, true, false}));
  ASSERT_TRUE(phone->sendRaw(phone->stream().audio(777, Bytes(1920, 1))));
  const auto packet = host.waitFor("microphone");
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->timestamp, 777u);
  EXPECT_EQ(packet->size, 1920u);
}

TEST(MediaHostLoopback, TimeOutsOnTheFakeClock) {
  {
    SCOPED_TRACE("no hello");
    LoopbackMediaHost host;
    auto phone = host.connect();
    ASSERT_TRUE(phone && phone->sendNonce() && phone->waitForKeys());
    // Half a second over the five-second limit. The clock jumps at once, but the host looks at it
    // only on its real one-second timer, hence the wait of up to three real seconds.
    host.clock.advance(5.5);
    EXPECT_TRUE(phone->waitForClose(3.0));
    host.settle();
    EXPECT_EQ(host.count("closed"), 0u);
  }
  {
    SCOPED_TRACE("idle");
    LoopbackMediaHost host;
    auto phone = host.connect();
    ASSERT_TRUE(phone && phone->accept());
    // The host notes the hello's time after its reply may already have reached the phone.
    host.settle();
    // One second over the idle limit of 35.
    host.clock.advance(36.0);
    EXPECT_TRUE(phone->waitForClose(3.0));
    const auto closed = host.waitFor("closed");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->text, "Meeting connection timed out.");
  }
}

TEST(MediaHostLoopback, ThePhoneHangingUpEndsTheConnection) {
  LoopbackMediaHost host;
  auto phone = host.connect();
  ASSERT_TRUE(phone && phone->accept());
  // An orderly end of the phone's stream, which is reported as "ended"; a connection that fails is
  // reported as "interrupted" instead.
  phone->shutdownSending();
  const auto closed = host.waitFor("closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->text, "Meeting connection ended.");
}

}  // namespace
}  // namespace tessavue::testing
