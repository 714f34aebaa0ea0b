// A whole pairing over loopback TCP, as the user waits for it: the phone connects, both sides
// commit, reveal and agree on keys, the code is shown and confirmed, the desktop approves and the
// phone holds "approved" and "trusted". The approval is made the moment the host asks for it, so
// the figure is the machines' share of a pairing, not the user's.
//
// The screen stream's share of the host's network thread: an approved phone on loopback TCP takes
// numbered frames of the size of a 1280×720 screen JPEG and acknowledges each at once, one frame
// at a time (back to back, or paced at 30 a second so the thread sleeps between frames as it does
// in the program). Reported: the CPU time of the host's network thread and of the submitting
// thread's hand-over per frame, beside the floor measured in the same run: a thread that seals the
// same frame with bare AES-256-GCM into a kept buffer, writes it to a plain loopback socket and
// reads the phone's 57-byte answer.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "app/session/lan_host.hpp"
#include "app/session/memory_trust_store.hpp"
#include "app/session/network_queue.hpp"
#include "bench/aes_gcm_floor.hpp"
#include "common/big_endian.hpp"
#include "tests/phone/phone_client.hpp"

namespace {

using namespace tessavue;

// Events from the host's queue, taken in order by the benchmark thread.
class Mailbox {
 public:
  void put(std::string kind) {
    {
      std::lock_guard guard(lock);
      kinds.push_back(std::move(kind));
    }
    changed.notify_all();
  }
  bool take(const std::string& kind) {
    std::unique_lock guard(lock);
    const bool arrived = changed.wait_for(guard, std::chrono::seconds(5), [&] {
      return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    });
    if (arrived) kinds.erase(std::find(kinds.begin(), kinds.end(), kind));
    return arrived;
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> kinds;
};

// A host on any free loopback port that approves every confirmed pairing at once and posts
// "listening" and "approved" to `events`.
std::shared_ptr<LANHost> approvingHost(FakeClock& clock, const std::shared_ptr<NetworkQueue>& queue,
                                       Mailbox& events) {
  LANHostSeams seams;
  seams.queue = queue;
  seams.clock = &clock;
  seams.hostName = std::string("Bench Desk");
  auto host = LANHost::create(std::make_shared<MemoryTrustStore>(), 0, /*advertise=*/false,
                              std::move(seams));
  std::weak_ptr<LANHost> weakHost = host;
  host->onListening = [&events](bool listening, std::optional<std::string>) {
    if (listening) events.put("listening");
  };
  host->onPairing = [weakHost](Uuid session, std::string, std::string, bool confirmed) {
    if (!confirmed) return;
    if (auto strong = weakHost.lock()) strong->approve(session);
  };
  host->onApproved = [&events](Uuid, std::string) { events.put("approved"); };
  return host;
}

void PairingOverLoopback(benchmark::State& state) {
  FakeClock clock;
  auto queue = std::make_shared<NetworkQueue>();
  Mailbox events;
  auto host = approvingHost(clock, queue, events);
  host->onClosed = [&](Uuid, std::string) { events.put("closed"); };
  host->onTrustedDevicesChanged = [&](std::vector<TrustedDeviceInfo>) { events.put("devices"); };
  host->start();
  if (!events.take("listening")) {
    state.SkipWithError("host did not listen");
    return;
  }

  for (auto _ : state) {
    auto phone = phone::PhoneClient::connect(host->port());
    if (!phone || !phone->beginHandshake("Bench Phone")) {
      state.SkipWithError("handshake failed");
      break;
    }
    phone->sendSealed({{"type", "confirm"}});
    const auto remembered = phone->receiveApprovalAndTrust();
    if (!remembered || !events.take("approved")) {
      state.SkipWithError("approval failed");
      break;
    }

    state.PauseTiming();
    // Hang up, forget the phone (the store holds 20) and pass the admission spacing.
    phone->sendSealed({{"type", "disconnect"}});
    events.take("closed");
    events.take("devices");
    host->forget(remembered->id);
    events.take("devices");
    clock.advance(3);
    state.ResumeTiming();
  }
  host.reset();
}
BENCHMARK(PairingOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mean JPEG of the program's 1080p stream with the whole screen changing.
constexpr std::size_t screenJPEGSize = 152 * 1024;
constexpr auto framePacing = std::chrono::microseconds(33333);

double threadCpuSeconds(clockid_t clock) {
  timespec time{};
  clock_gettime(clock, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

Bytes randomBytes(std::size_t size) {
  std::mt19937 generator(7);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// Counts the frames the phone acknowledged, for the benchmark thread to wait on.
class AckCounter {
 public:
  void add() {
    {
      std::lock_guard guard(lock);
      ++count;
    }
    changed.notify_all();
  }
  bool waitFor(std::uint64_t wanted) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(5), [&] { return count >= wanted; });
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t count = 0;
};

void ScreenFramesOverLoopback(benchmark::State& state) {
  const bool paced = state.range(0) != 0;
  FakeClock clock;
  auto queue = std::make_shared<NetworkQueue>();
  Mailbox events;
  auto host = approvingHost(clock, queue, events);
  Uuid session;
  host->onApproved = [&](Uuid id, std::string) {
    session = id;
    events.put("approved");
  };
  host->start();
  auto phone = events.take("listening") ? phone::PhoneClient::connect(host->port()) : nullptr;
  if (!phone || !phone->beginHandshake("Bench Phone")) {
    state.SkipWithError("handshake failed");
    return;
  }
  phone->sendSealed({{"type", "confirm"}});
  if (!phone->receiveApprovalAndTrust() || !events.take("approved")) {
    state.SkipWithError("approval failed");
    return;
  }
  host->sendStatus(session, true, true, "Ready");
  if (!phone->receiveSealedJSON()) {
    state.SkipWithError("no status");
    return;
  }
  phone->sendSealed({{"type", "videoReady"}, {"mode", "jpeg-ack-v1"}});

  // The phone: acknowledges every numbered frame the moment it has it whole.
  AckCounter acknowledged;
  std::thread phoneThread([&] {
    while (const auto opened = phone->receiveSealed(2.0)) {
      if (opened->kind != 3 || opened->body.size() < 8) continue;
      const auto id = decodeBigEndianUInt64(opened->body);
      if (!phone->sendSealed({{"type", "frameAck"}, {"id", id}})) break;
      acknowledged.add();
    }
  });

  clockid_t networkClock{};
  queue->sync([&] { pthread_getcpuclockid(pthread_self(), &networkClock); });
  clockid_t ownClock{};
  pthread_getcpuclockid(pthread_self(), &ownClock);
  const Bytes jpeg = randomBytes(screenJPEGSize);
  std::uint64_t frames = 0;
  double submitting = 0;
  const double networkStart = threadCpuSeconds(networkClock);
  auto due = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Bytes copy = jpeg;  // the program hands over the encoder's own buffer
    const double before = threadCpuSeconds(ownClock);
    host->submitVideoFrame(std::move(copy), session);
    submitting += threadCpuSeconds(ownClock) - before;
    if (!acknowledged.waitFor(++frames)) {
      state.SkipWithError("a frame was not acknowledged");
      break;
    }
    if (paced) std::this_thread::sleep_until(due += framePacing);
  }
  queue->sync([] {});  // the last acknowledgement is handled
  const double network = threadCpuSeconds(networkClock) - networkStart;
  state.counters["networkCpuUsPerFrame"] = network * 1e6 / static_cast<double>(frames);
  state.counters["submitCpuUsPerFrame"] = submitting * 1e6 / static_cast<double>(frames);
  host.reset();
  queue->sync([] {});
  phone->shutdownSending();
  phoneThread.join();
}

// The floor: seal with bare AES-256-GCM into a kept buffer, one write to a loopback socket, one
// read of the 57-byte answer, per frame, paced like the measured case.
void SealAndSendFloor(benchmark::State& state) {
  const bool paced = state.range(0) != 0;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("no loopback socket");
    close(listener);
    return;
  }
  const int sender = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("no loopback connection");
    close(sender);
    close(listener);
    return;
  }
  const int receiver = accept(listener, nullptr, nullptr);
  close(listener);
  setsockopt(receiver, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  const std::size_t messageSize = 4 + 8 + 1 + 8 + screenJPEGSize + 16;
  std::thread phoneThread([&] {
    std::vector<std::uint8_t> incoming(1 << 20);
    const std::uint8_t answer[57] = {};
    std::size_t buffered = 0;
    while (true) {
      const ssize_t count =
          recv(receiver, incoming.data() + buffered, incoming.size() - buffered, 0);
      if (count <= 0) break;
      buffered += static_cast<std::size_t>(count);
      if (buffered < messageSize) continue;
      buffered -= messageSize;
      if (send(receiver, answer, sizeof answer, MSG_NOSIGNAL) != sizeof answer) break;
    }
  });

  const Bytes key(32, 4);
  const Bytes nonce(12, 0);
  const Bytes associatedData(19, 5);
  // Kind, frame number and JPEG, as the host seals them.
  const Bytes plaintext = randomBytes(1 + 8 + screenJPEGSize);
  Bytes message(messageSize);
  std::uint8_t answer[57];
  auto due = std::chrono::steady_clock::now();
  clockid_t ownClock{};
  pthread_getcpuclockid(pthread_self(), &ownClock);
  double spent = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    const double before = threadCpuSeconds(ownClock);
    bool ok = bench::aesGcm(true, key.data(), nonce.data(), associatedData.data(), 19,
                            plaintext.data(), static_cast<int>(plaintext.size()),
                            message.data() + 12, message.data() + messageSize - 16);
    ok = ok && send(sender, message.data(), message.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(message.size());
    std::size_t got = 0;
    while (ok && got < sizeof answer) {
      const ssize_t count = recv(sender, answer + got, sizeof answer - got, 0);
      ok = count > 0;
      if (ok) got += static_cast<std::size_t>(count);
    }
    spent += threadCpuSeconds(ownClock) - before;
    ++frames;
    if (!ok) {
      state.SkipWithError("loopback failed");
      break;
    }
    if (paced) std::this_thread::sleep_until(due += framePacing);
  }
  state.counters["floorCpuUsPerFrame"] = spent * 1e6 / static_cast<double>(frames);
  shutdown(sender, SHUT_WR);
  phoneThread.join();
  close(sender);
  close(receiver);
}

// Back to back (0) and paced at 30 frames a second (1); each beside its floor.
BENCHMARK(ScreenFramesOverLoopback)->Arg(0)->Arg(1)->Iterations(300)->UseRealTime();
BENCHMARK(SealAndSendFloor)->Arg(0)->Arg(1)->Iterations(300)->UseRealTime();

}  // namespace
