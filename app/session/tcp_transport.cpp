#include "app/session/tcp_transport.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <stdexcept>
#include <utility>

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

namespace tessavue {
namespace {

using asio::ip::tcp;

// Each receive takes what the socket holds, up to the size the caller asks for.
constexpr std::size_t receiveBufferSize = 65536;
// Running out of descriptors or memory is usually brief; accepting again at once would spin.
constexpr auto acceptRetryDelay = std::chrono::milliseconds(100);

// Everything of one connection that pending operations need; they hold it, so the socket lives
// until they complete even after the connection object is gone.
struct ConnectionState {
  explicit ConnectionState(tcp::socket socket) : socket(std::move(socket)) {
    std::error_code ignored;
    // Sends are written at once where the kernel takes them; only the rest waits for the socket.
    this->socket.non_blocking(true, ignored);
  }
  struct Write {
    Bytes data;
    std::size_t written = 0;
    SessionConnection::SendCompletion completion;
  };
  tcp::socket socket;
  std::atomic<bool> cancelled{false};
  SessionConnection::StateHandler stateHandler;
  std::array<std::uint8_t, receiveBufferSize> readBuffer{};
  // Sends not yet taken in full by the kernel, oldest first.
  std::deque<Write> writes;
  bool waiting = false;  // for the socket to take more
  bool shutdownWanted = false;
  // The buffer of the newest send the kernel took in full, handed back for the next large send.
  Bytes spare;
};

void shutdownSend(ConnectionState& state) {
  std::error_code ignored;
  state.socket.shutdown(tcp::socket::shutdown_send, ignored);
}

void complete(const std::shared_ptr<ConnectionState>& state,
              SessionConnection::SendCompletion completion, std::optional<std::string> error) {
  // Completions run later, never inside the call that sent, and never after a cancel.
  if (completion) {
    asio::post(state->socket.get_executor(),
               [state, completion = std::move(completion), error = std::move(error)] {
                 if (!state->cancelled) completion(error);
               });
  } else if (error) {
    asio::post(state->socket.get_executor(), [state, error = std::move(*error)] {
      // A copy: the handler may replace itself while it runs.
      auto handler = state->stateHandler;
      if (!state->cancelled && handler) handler(SessionConnection::State::failed, error);
    });
  }
}

// Writes what the kernel takes now, oldest send first; waits for the socket when it takes no more.
void writeWaiting(const std::shared_ptr<ConnectionState>& state) {
  while (!state->writes.empty() && !state->cancelled) {
    auto& front = state->writes.front();
    std::error_code error;
    const std::size_t count = state->socket.write_some(
        asio::buffer(front.data.data() + front.written, front.data.size() - front.written), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      state->waiting = true;
      state->socket.async_wait(tcp::socket::wait_write, [state](const std::error_code& waitError) {
        state->waiting = false;
        if (state->cancelled || waitError == asio::error::operation_aborted) return;
        writeWaiting(state);
      });
      return;
    }
    if (error == asio::error::interrupted) continue;
    front.written += count;
    if (!error && front.written < front.data.size()) continue;
    auto completion = std::move(front.completion);
    if (!error) state->spare = std::move(front.data);
    state->writes.pop_front();
    complete(state, std::move(completion),
             error ? std::optional<std::string>(error.message()) : std::nullopt);
    if (error) {
      // Nothing after a failed write can reach the phone in order.
      for (auto& rest : state->writes) {
        complete(state, std::move(rest.completion), error.message());
      }
      state->writes.clear();
      return;
    }
  }
  if (state->writes.empty() && state->shutdownWanted) shutdownSend(*state);
}

class TcpConnection final : public SessionConnection {
 public:
  explicit TcpConnection(tcp::socket socket)
      : state(std::make_shared<ConnectionState>(std::move(socket))) {}
  ~TcpConnection() override { cancel(); }

  void setStateHandler(StateHandler handler) override { state->stateHandler = std::move(handler); }

  void start() override {
    // An accepted socket is connected already.
    asio::post(state->socket.get_executor(), [state = state] {
      // A copy: the handler may replace itself while it runs.
      auto handler = state->stateHandler;
      if (!state->cancelled && handler) handler(State::ready, {});
    });
  }

  void receive(std::size_t maximumLength, ReceiveCompletion completion) override {
    const std::size_t length = std::min(std::max<std::size_t>(maximumLength, 1), receiveBufferSize);
    state->socket.async_read_some(
        asio::buffer(state->readBuffer.data(), length),
        [state = state, completion = std::move(completion)](const std::error_code& error,
                                                            std::size_t count) {
          if (state->cancelled) return;
          if (!error) {
            completion(Bytes(state->readBuffer.begin(),
                             state->readBuffer.begin() + static_cast<std::ptrdiff_t>(count)),
                       false, std::nullopt);
          } else if (error == asio::error::eof) {
            completion({}, true, std::nullopt);
          } else if (error != asio::error::operation_aborted) {
            completion({}, false, error.message());
          }
        });
  }

  Bytes takeSpareBuffer() override { return std::exchange(state->spare, {}); }

  void send(Bytes data, SendCompletion completion) override {
    if (state->cancelled) return;
    state->writes.push_back({std::move(data), 0, std::move(completion)});
    if (!state->waiting) writeWaiting(state);
  }

  std::size_t untakenSends() const override { return state->writes.size(); }

  void shutdownSending() override {
    if (!state->writes.empty()) {
      state->shutdownWanted = true;
    } else {
      shutdownSend(*state);
    }
  }

  void cancel() override {
    if (state->cancelled.exchange(true)) return;
    // Closed on the context's thread, where the socket's operations run.
    asio::post(state->socket.get_executor(), [state = state] {
      state->stateHandler = nullptr;
      state->writes.clear();
      std::error_code ignored;
      state->socket.close(ignored);
    });
  }

 private:
  std::shared_ptr<ConnectionState> state;
};

struct ListenerState {
  ListenerState(asio::io_context& context, tcp::acceptor acceptor)
      : acceptor(std::move(acceptor)), retry(context) {}
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  std::atomic<bool> cancelled{false};
  SessionListener::StateHandler stateHandler;
  SessionListener::ConnectionHandler connectionHandler;
};

bool isTransientAcceptError(const std::error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
         error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error == std::errc::too_many_files_open_in_system ||
         error == std::errc::protocol_error || error == asio::error::interrupted ||
         error == asio::error::try_again;
}

void setConnectionOptions(tcp::socket& socket) {
  std::error_code ignored;
  // Small control messages and acknowledgements leave at once.
  socket.set_option(tcp::no_delay(true), ignored);
  // A phone that vanishes from the network is eventually noticed even while idle.
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
}

void acceptNext(const std::shared_ptr<ListenerState>& state) {
  state->acceptor.async_accept([state](const std::error_code& error, tcp::socket socket) {
    if (state->cancelled || error == asio::error::operation_aborted) return;
    if (!error) {
      setConnectionOptions(socket);
      if (state->connectionHandler) {
        state->connectionHandler(std::make_unique<TcpConnection>(std::move(socket)));
      }
      if (!state->cancelled) acceptNext(state);
      return;
    }
    if (isTransientAcceptError(error)) {
      state->retry.expires_after(acceptRetryDelay);
      state->retry.async_wait([state](const std::error_code& waitError) {
        if (!waitError && !state->cancelled) acceptNext(state);
      });
      return;
    }
    state->cancelled = true;
    std::error_code ignored;
    state->acceptor.close(ignored);
    if (auto handler = std::move(state->stateHandler)) {
      handler(SessionListener::State::failed, error.message());
    }
  });
}

class TcpListener final : public SessionListener {
 public:
  TcpListener(asio::io_context& context, tcp::acceptor acceptor)
      : boundPort(acceptor.local_endpoint().port()),
        state(std::make_shared<ListenerState>(context, std::move(acceptor))) {}
  ~TcpListener() override { cancel(); }

  void setStateHandler(StateHandler handler) override { state->stateHandler = std::move(handler); }
  void setNewConnectionHandler(ConnectionHandler handler) override {
    state->connectionHandler = std::move(handler);
  }

  void start() override {
    asio::post(state->acceptor.get_executor(), [state = state] {
      if (state->cancelled) return;
      if (auto handler = state->stateHandler) handler(State::ready, {});
      if (!state->cancelled) acceptNext(state);
    });
  }

  void cancel() override {
    if (state->cancelled.exchange(true)) return;
    asio::post(state->acceptor.get_executor(), [state = state] {
      state->stateHandler = nullptr;
      state->connectionHandler = nullptr;
      std::error_code ignored;
      state->acceptor.close(ignored);
      state->retry.cancel();
    });
  }

  std::uint16_t port() const override { return boundPort; }

 private:
  std::uint16_t boundPort;
  std::shared_ptr<ListenerState> state;
};

// Binds and listens on `endpoint`; false with `error` set on any failure.
bool openAcceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, std::error_code& error) {
  acceptor.open(endpoint.protocol(), error);
  if (error) return false;
  acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (error) return false;
  if (endpoint.protocol() == tcp::v6()) {
    // One socket for both families: IPv4 phones arrive as mapped addresses.
    acceptor.set_option(asio::ip::v6_only(false), error);
    if (error) return false;
  }
  acceptor.bind(endpoint, error);
  if (error) return false;
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  return !error;
}

}  // namespace

std::unique_ptr<SessionListener> TcpSessionTransport::makeListener(std::uint16_t port) {
  tcp::acceptor acceptor(context);
  std::error_code error;
  if (!openAcceptor(acceptor, tcp::endpoint(tcp::v6(), port), error)) {
    // Without IPv6 in the kernel the dual-stack socket cannot exist; IPv4 alone still serves.
    std::error_code closeError;
    acceptor.close(closeError);
    std::error_code v4Error;
    if (!openAcceptor(acceptor, tcp::endpoint(tcp::v4(), port), v4Error)) {
      throw std::runtime_error(error.message());
    }
  }
  return std::make_unique<TcpListener>(context, std::move(acceptor));
}

}  // namespace tessavue
