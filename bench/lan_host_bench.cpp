// A whole pairing over loopback TCP, as the user waits for it: the phone connects, both sides
// commit, reveal and agree on keys, the code is shown and confirmed, the desktop approves and the
// phone holds "approved" and "trusted". The approval is made the moment the host asks for it, so
// the figure is the machines' share of a pairing, not the user's.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/session/lan_host.hpp"
#include "app/session/memory_trust_store.hpp"
#include "app/session/network_queue.hpp"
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

void PairingOverLoopback(benchmark::State& state) {
  FakeClock clock;
  auto queue = std::make_shared<NetworkQueue>();
  auto store = std::make_shared<MemoryTrustStore>();
  LANHostSeams seams;
  seams.queue = queue;
  seams.clock = &clock;
  seams.hostName = std::string("Bench Desk");
  auto host = LANHost::create(store, 0, /*advertise=*/false, std::move(seams));
  Mailbox events;
  std::weak_ptr<LANHost> weakHost = host;
  host->onListening = [&](bool listening, std::optional<std::string>) {
    if (listening) events.put("listening");
  };
  host->onPairing = [&, weakHost](Uuid session, std::string, std::string, bool confirmed) {
    if (!confirmed) return;
    if (auto strong = weakHost.lock()) strong->approve(session);
  };
  host->onApproved = [&](Uuid, std::string) { events.put("approved"); };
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

}  // namespace
