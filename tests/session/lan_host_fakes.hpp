#pragma once

// Stand-ins for the session host's transport and advertiser: connections in memory, driven by the
// test byte by byte, with sends that complete when the test says so. Everything is delivered
// through the host's queue, so with a ManualMainQueue a test decides exactly when it runs.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/session/session_transport.hpp"
#include "common/serial_queue.hpp"
#include "platform/service_advertiser.hpp"

namespace tessavue::testing {

struct MemoryLink;

// The phone's end of one in-memory connection.
class MemoryPhoneEnd {
 public:
  explicit MemoryPhoneEnd(std::shared_ptr<MemoryLink> link) : link(std::move(link)) {}

  // Bytes from the phone; each call reaches the host as one read (or several, if it asks for
  // fewer bytes than are waiting).
  void deliver(ByteView bytes);
  // The phone ends its stream; the host sees end of stream after the bytes delivered before.
  void endStream();
  void failReceive(const std::string& error);
  void failConnection(const std::string& error);
  void cancelByNetwork();

  // Everything the host has sent so far and not yet taken.
  Bytes takeSent();
  // Sends the host made and the test has not completed yet (only with `holdSends`).
  std::size_t unfinishedSends() const;
  // Completes the oldest `count` held sends, with `error` if given.
  void completeSends(std::size_t count, std::optional<std::string> error = std::nullopt);
  void holdSends(bool hold);

  bool started() const;
  bool cancelled() const;
  bool sendingShutDown() const;

 private:
  std::shared_ptr<MemoryLink> link;
};

class MemoryTransport final : public SessionTransport {
 public:
  explicit MemoryTransport(TaskQueue& queue) : queue(queue) {}

  std::unique_ptr<SessionListener> makeListener(std::uint16_t port) override;

  // A phone connects to the current listener; the host learns of it when the queue runs.
  std::shared_ptr<MemoryPhoneEnd> connect();
  // The next makeListener throws with `error`.
  void refuseNextListener(std::string error) { nextListenerError = std::move(error); }
  // The current listener reports a failure.
  void failListener(const std::string& error);

  std::size_t listenersMade() const { return made; }
  bool listening() const;

  struct ListenerState;

 private:
  TaskQueue& queue;
  std::shared_ptr<ListenerState> current;
  std::optional<std::string> nextListenerError;
  std::size_t made = 0;
};

// Records what the host would advertise.
class FakeAdvertiser final : public ServiceAdvertiser {
 public:
  struct Publication {
    std::string name;
    std::string type;
    std::uint16_t port = 0;
  };
  void publish(const std::string& name, const std::string& type, std::uint16_t port) override {
    published.push_back({name, type, port});
    active = true;
  }
  void withdraw() override { active = false; }

  std::vector<Publication> published;
  bool active = false;
};

}  // namespace tessavue::testing
