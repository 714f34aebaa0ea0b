/*
 * Plays both ends of a connection in memory through one shared MemoryLink. The host's
 * MemoryConnection and the test's MemoryPhoneEnd change the link's fields directly, but
 * completions and state reports reach the host only as queued tasks that look at the cancelled
 * flag when they run. Listeners work the same way: a MemoryListener and its MemoryTransport share
 * a ListenerState, and connect() queues the hand-over of a new connection to the host. A phone is
 * accepted only if the host has set a connection handler and started the listener by the time that
 * task runs.
 */
#include "tests/session/lan_host_fakes.hpp"

#include <algorithm>

namespace tessavue::testing {

// Must be owned by a shared_ptr, because queued tasks find it through weak_from_this().
struct MemoryLink : std::enable_shared_from_this<MemoryLink> {
  explicit MemoryLink(TaskQueue& queue) : queue(queue) {}

  TaskQueue& queue;
  SessionConnection::StateHandler stateHandler;
  // Holds one receive at most; a further receive() replaces the one still waiting.
  std::optional<std::pair<std::size_t, SessionConnection::ReceiveCompletion>> pendingReceive;
  Bytes inbound;
  bool inboundEnded = false;
  std::optional<std::string> receiveError;
  std::deque<SessionConnection::SendCompletion> heldSends;
  Bytes outbound;
  bool hold = false;
  bool started = false;
  bool cancelled = false;
  bool sendingShutDown = false;

  // Runs after each receive() and after each change on the phone's side, so either may come first.
  // Waiting bytes go before the end of stream, and the end before an error. With 10 bytes waiting
  // and a maximum of 4, the host gets 4 and the other 6 stay for its next receive.
  void deliverIfPossible() {
    if (!pendingReceive || cancelled) return;
    if (inbound.empty() && !inboundEnded && !receiveError) return;
    const std::size_t maximum = pendingReceive->first;
    auto completion = std::move(pendingReceive->second);
    // Cleared before the task is posted: a second deliver() before the queue runs then leaves its
    // bytes in inbound instead of completing the same receive twice.
    pendingReceive.reset();
    if (!inbound.empty()) {
      const auto count = std::min(maximum, inbound.size());
      Bytes data(inbound.begin(), inbound.begin() + static_cast<std::ptrdiff_t>(count));
      inbound.erase(inbound.begin(), inbound.begin() + static_cast<std::ptrdiff_t>(count));
      post([completion, data = std::move(data)]() mutable {
        completion(std::move(data), false, std::nullopt);
      });
    } else if (inboundEnded) {
      // The flag stays set, so every later receive reports the end again.
      post([completion] { completion({}, true, std::nullopt); });
    } else {
      post([completion, error = *receiveError] { completion({}, false, error); });
    }
  }

  // The handler is looked up when the task runs, so one set after start() still hears the report,
  // and a cancel() in between silences it.
  void reportState(SessionConnection::State state, const std::string& error) {
    post([weak = weak_from_this(), state, error] {
      auto self = weak.lock();
      if (!self || self->cancelled || !self->stateHandler) return;
      auto handler = self->stateHandler;  // the host removes it when this closes the connection
      handler(state, error);
    });
  }

  // Work for the host runs only while the connection is not cancelled, as on a real socket.
  void post(std::function<void()> work) {
    // The weak pointer keeps queued work from prolonging the link's life, and cancel() also drops
    // completions that are already queued.
    queue.post([weak = weak_from_this(), work = std::move(work)] {
      auto self = weak.lock();
      if (self && !self->cancelled) work();
    });
  }
};

namespace {

class MemoryConnection final : public SessionConnection {
 public:
  explicit MemoryConnection(std::shared_ptr<MemoryLink> link) : link(std::move(link)) {}
  // Destroying the connection counts as cancelling it. The phone's end still holds the link, so
  // the test can read cancelled() and takeSent() afterwards.
  ~MemoryConnection() override { cancel(); }

  void setStateHandler(StateHandler handler) override { link->stateHandler = std::move(handler); }
  void start() override {
    link->started = true;
    link->reportState(State::ready, {});
  }
  void receive(std::size_t maximumLength, ReceiveCompletion completion) override {
    link->pendingReceive.emplace(maximumLength, std::move(completion));
    link->deliverIfPossible();
  }
  // The bytes are visible to takeSent() at once; holding delays only the completion. An empty
  // completion is held too, so untakenSends() counts it.
  void send(Bytes data, SendCompletion completion) override {
    if (link->cancelled) return;
    link->outbound.insert(link->outbound.end(), data.begin(), data.end());
    if (link->hold) {
      link->heldSends.push_back(std::move(completion));
    } else if (completion) {
      link->post([completion = std::move(completion)] { completion(std::nullopt); });
    }
  }
  std::size_t untakenSends() const override { return link->heldSends.size(); }
  void shutdownSending() override { link->sendingShutDown = true; }
  // Held completions are discarded without being called, while outbound is kept.
  void cancel() override {
    link->cancelled = true;
    link->pendingReceive.reset();
    link->heldSends.clear();
  }

 private:
  std::shared_ptr<MemoryLink> link;
};

}  // namespace

void MemoryPhoneEnd::deliver(ByteView bytes) {
  link->inbound.insert(link->inbound.end(), bytes.begin(), bytes.end());
  link->deliverIfPossible();
}

void MemoryPhoneEnd::endStream() {
  link->inboundEnded = true;
  link->deliverIfPossible();
}

void MemoryPhoneEnd::failReceive(const std::string& error) {
  link->receiveError = error;
  link->deliverIfPossible();
}

void MemoryPhoneEnd::failConnection(const std::string& error) {
  link->reportState(SessionConnection::State::failed, error);
}

// Leaves link->cancelled unset, since reportState() would otherwise drop this very report.
void MemoryPhoneEnd::cancelByNetwork() {
  link->reportState(SessionConnection::State::cancelled, {});
}

Bytes MemoryPhoneEnd::takeSent() {
  Bytes sent = std::move(link->outbound);
  link->outbound.clear();
  return sent;
}

std::size_t MemoryPhoneEnd::unfinishedSends() const { return link->heldSends.size(); }

// Stops early when fewer than `count` sends are held. With three held and a count of 2, the oldest
// two complete and one remains.
void MemoryPhoneEnd::completeSends(std::size_t count, std::optional<std::string> error) {
  while (count-- > 0 && !link->heldSends.empty()) {
    auto completion = std::move(link->heldSends.front());
    link->heldSends.pop_front();
    if (completion) {
      link->post([completion = std::move(completion), error] { completion(error); });
    } else if (error) {
      // As on TCP: a send without a completion reports its failure as the connection's.
      link->reportState(SessionConnection::State::failed, *error);
    }
  }
}

// Turning holding off does not release sends already held; those still wait for completeSends().
void MemoryPhoneEnd::holdSends(bool hold) { link->hold = hold; }
bool MemoryPhoneEnd::started() const { return link->started; }
bool MemoryPhoneEnd::cancelled() const { return link->cancelled; }
bool MemoryPhoneEnd::sendingShutDown() const { return link->sendingShutDown; }

// Outlives the listener, so listening() and tasks still in the queue can see that it was
// cancelled.
struct MemoryTransport::ListenerState {
  SessionListener::StateHandler stateHandler;
  SessionListener::ConnectionHandler connectionHandler;
  bool started = false;
  bool cancelled = false;
};

namespace {

class MemoryListener final : public SessionListener {
 public:
  MemoryListener(TaskQueue& queue, std::shared_ptr<MemoryTransport::ListenerState> state)
      : queue(queue), state(std::move(state)) {}
  ~MemoryListener() override { cancel(); }

  void setStateHandler(StateHandler handler) override { state->stateHandler = std::move(handler); }
  void setNewConnectionHandler(ConnectionHandler handler) override {
    state->connectionHandler = std::move(handler);
  }
  void start() override {
    state->started = true;
    queue.post([state = state] {
      if (!state->cancelled && state->stateHandler) {
        // Called through a copy, so that a handler which replaces itself does not destroy the
        // function it is running in.
        auto handler = state->stateHandler;
        handler(State::ready, {});
      }
    });
  }
  void cancel() override { state->cancelled = true; }
  std::uint16_t port() const override { return 40000; }

 private:
  TaskQueue& queue;
  std::shared_ptr<MemoryTransport::ListenerState> state;
};

}  // namespace

// A refusal is used up by one call and leaves `made` and `current` as they were.
std::unique_ptr<SessionListener> MemoryTransport::makeListener(std::uint16_t) {
  if (nextListenerError) {
    const std::string error = std::move(*nextListenerError);
    nextListenerError.reset();
    throw std::runtime_error(error);
  }
  ++made;
  current = std::make_shared<ListenerState>();
  return std::make_unique<MemoryListener>(queue, current);
}

std::shared_ptr<MemoryPhoneEnd> MemoryTransport::connect() {
  auto link = std::make_shared<MemoryLink>(queue);
  auto end = std::make_shared<MemoryPhoneEnd>(link);
  // Binds the phone to the listener that is current now, but checks its state only when the task
  // runs. If that listener is cancelled meanwhile, the phone is refused even when a newer one
  // exists.
  queue.post([state = current, link] {
    if (!state || state->cancelled || !state->started || !state->connectionHandler) {
      link->cancelled = true;  // nobody listens: the phone's connection is refused
      return;
    }
    state->connectionHandler(std::make_unique<MemoryConnection>(link));
  });
  return end;
}

void MemoryTransport::failListener(const std::string& error) {
  queue.post([state = current, error] {
    if (state && !state->cancelled && state->stateHandler) {
      auto handler = state->stateHandler;
      handler(SessionListener::State::failed, error);
    }
  });
}

// True from start() on, before the ready report has run, and not changed by failListener().
bool MemoryTransport::listening() const {
  return current && current->started && !current->cancelled;
}

}  // namespace tessavue::testing
