#pragma once

// The byte streams under the session host. The host talks to connections and listeners only
// through these interfaces, so one connection's byte handling runs the same on TCP and on the
// in-memory transport of the tests and the fuzzer.
//
// Every handler and completion is delivered later (never from inside the call that caused it) on
// the host's queue, the one the transport was built for. All calls are made on that queue, except
// that a connection or listener may be destroyed anywhere.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.hpp"

namespace tessavue {

class SessionConnection {
 public:
  enum class State { ready, failed, cancelled };
  // `error` is set with `failed`.
  using StateHandler = std::function<void(State state, const std::string& error)>;
  // Data (possibly empty), whether the phone ended its stream, and an error text if the receive
  // failed.
  using ReceiveCompletion =
      std::function<void(Bytes data, bool isComplete, std::optional<std::string> error)>;
  // Called once the data was handed to the network, with an error text if that failed.
  using SendCompletion = std::function<void(std::optional<std::string> error)>;

  virtual ~SessionConnection() = default;

  // Replaces the state handler; nullptr removes it, so no further state is reported.
  virtual void setStateHandler(StateHandler handler) = 0;
  // Reports `ready` (or `failed`) through the state handler.
  virtual void start() = 0;
  // One receive of at least 1 and at most `maximumLength` bytes.
  virtual void receive(std::size_t maximumLength, ReceiveCompletion completion) = 0;
  // Sends in call order; every completion is called in that order. Without a completion nothing is
  // reported when the send succeeds, and a failed send is reported as `failed` through the state
  // handler: a sender with nothing to do once its data has left costs the queue no extra turn.
  virtual void send(Bytes data, SendCompletion completion) = 0;
  // The memory of a send that has left, for the caller to fill with its next message (its
  // contents are stale); empty when there is none. Large messages built in it need no freshly
  // mapped pages.
  virtual Bytes takeSpareBuffer() { return {}; }
  // Sends the network has not yet taken in full: they wait because the phone does not read what
  // was sent before. A send the network took counts no more, even before its completion runs.
  virtual std::size_t untakenSends() const = 0;
  // Ends the sending side once everything sent so far has left; receiving goes on.
  virtual void shutdownSending() = 0;
  // Ends the connection at once. Completions still outstanding are never called.
  virtual void cancel() = 0;
};

class SessionListener {
 public:
  enum class State { ready, failed };
  using StateHandler = std::function<void(State state, const std::string& error)>;
  using ConnectionHandler = std::function<void(std::unique_ptr<SessionConnection> connection)>;

  virtual ~SessionListener() = default;

  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
  // Reports `ready` and then hands over every accepted connection.
  virtual void start() = 0;
  // Stops accepting; nothing more is reported.
  virtual void cancel() = 0;
  // The port the listener is bound to (useful when it was asked for port 0).
  virtual std::uint16_t port() const = 0;
};

class SessionTransport {
 public:
  virtual ~SessionTransport() = default;
  // A listener on `port` (0: any free port). Throws std::runtime_error with a sentence for the user
  // when the port cannot be used.
  virtual std::unique_ptr<SessionListener> makeListener(std::uint16_t port) = 0;
};

}  // namespace tessavue
