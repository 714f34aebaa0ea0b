#pragma once

// A session host on its own network queue, listening on a free loopback port for the test phone,
// with every callback recorded. The clock is fake: the two-second admission spacing is passed by
// moving it, and no time-out of the host (stall, idle, approval) interferes while a test runs.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session/lan_host.hpp"
#include "app/session/memory_trust_store.hpp"
#include "app/session/network_queue.hpp"
#include "common/clock.hpp"
#include "tests/phone/phone_client.hpp"
#include "tests/session/lan_host_fakes.hpp"

namespace tessavue::testing {

class LoopbackHost {
 public:
  struct Event {
    std::string kind;
    Uuid session;
    std::string text;  // name, reason, error text, command
    std::string code;
    bool flag = false;  // listening, confirmed
  };

  // Started and listening once constructed (throws otherwise). With `advertise` it publishes into
  // a fake advertiser: nothing ever reaches the network beyond loopback.
  explicit LoopbackHost(bool advertise = true) {
    LANHostSeams seams;
    seams.queue = queue;
    seams.clock = &clock;
    seams.hostName = std::string("Loopback Desk");
    if (advertise) seams.advertiser = std::make_shared<FakeAdvertiser>();
    host = LANHost::create(store, 0, advertise, std::move(seams));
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
    host->onCommand = [this](Uuid session, nlohmann::json message) {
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
    // A handler running on the queue right now may still hold the host (the phone's hang-up, a
    // tick); once the queue has moved past it the host is gone and no callback reaches this
    // object or its clock any more.
    queue->sync([] {});
    queue.reset();
  }
  LoopbackHost(const LoopbackHost&) = delete;
  LoopbackHost& operator=(const LoopbackHost&) = delete;

  std::uint16_t port() const { return host->port(); }

  // The first event of `kind` not yet taken, waiting up to `seconds`.
  std::optional<Event> waitFor(const std::string& kind, double seconds = 5.0) {
    std::unique_lock lock(mutex);
    std::optional<Event> found;
    changed.wait_for(lock, std::chrono::milliseconds(static_cast<long>(seconds * 1000)), [&] {
      for (auto& entry : events) {
        if (!entry.taken && entry.event.kind == kind) {
          entry.taken = true;
          found = entry.event;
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
    for (std::size_t i = start; i < events.size(); ++i) kinds.push_back(events[i].event.kind);
    return kinds;
  }
  std::size_t eventCount() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  std::size_t count(const std::string& kind) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& entry : events) n += entry.event.kind == kind ? 1 : 0;
    return n;
  }
  // Lets everything already queued on the host run (drains included).
  void settle() {
    queue->sync([] {});
  }

  FakeClock clock{500.0};
  std::shared_ptr<MemoryTrustStore> store = std::make_shared<MemoryTrustStore>();
  std::shared_ptr<NetworkQueue> queue = std::make_shared<NetworkQueue>();
  std::shared_ptr<LANHost> host;

 private:
  struct Entry {
    Event event;
    bool taken = false;
  };

  void record(Event event) {
    {
      std::lock_guard lock(mutex);
      events.push_back({std::move(event)});
    }
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Entry> events;
};

// Pairs a new phone up to the confirmed code; returns the session.
inline Uuid pairAndConfirm(LoopbackHost& host, phone::PhoneClient& phone,
                           const std::string& name = "Pixel") {
  const auto first = phone.beginHandshake(name);
  if (!first || first->value("type", "") != "pairRequired") throw std::runtime_error("no code");
  const auto shown = host.waitFor("pairing");
  if (!shown || shown->code != phone.session().code()) throw std::runtime_error("code differs");
  if (!phone.sendSealed({{"type", "confirm"}})) throw std::runtime_error("confirm not sent");
  const auto confirmed = host.waitFor("pairing");
  if (!confirmed || !confirmed->flag) throw std::runtime_error("not confirmed");
  return confirmed->session;
}

}  // namespace tessavue::testing
