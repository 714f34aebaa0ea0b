// The session transport on TCP, seen from the host's side of a loopback connection.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/session/network_queue.hpp"
#include "app/session/tcp_transport.hpp"

namespace tessavue::testing {
namespace {

// A host connection accepted from a plain client socket, all on one network queue.
class AcceptedConnection {
 public:
  AcceptedConnection() : transport(queue.context()) {
    queue.sync([this] {
      listener = transport.makeListener(0);
      listener->setNewConnectionHandler([this](std::unique_ptr<SessionConnection> accepted) {
        connection = std::move(accepted);
        connection->setStateHandler([this](SessionConnection::State state, const std::string&) {
          states.push_back(state);
        });
        connection->start();
      });
      listener->start();
    });
    client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // The accept and the ready report run on the queue; settle until both have.
    for (int turn = 0; turn < 1000 && connected && !ready(); ++turn) queue.sync([] {});
  }
  ~AcceptedConnection() {
    queue.sync([this] {
      connection.reset();
      listener.reset();
    });
    if (client >= 0) close(client);
  }

  bool ready() {
    bool isReady = false;
    queue.sync([&] {
      isReady = connection && !states.empty() && states.front() == SessionConnection::State::ready;
    });
    return isReady;
  }

  // The client drops the connection with a reset, as a phone that vanishes mid-stream does.
  void resetByClient() {
    const linger abort{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(client);
    client = -1;
  }

  NetworkQueue queue{"test.tcp"};
  TcpSessionTransport transport;
  std::unique_ptr<SessionListener> listener;
  std::unique_ptr<SessionConnection> connection;
  std::vector<SessionConnection::State> states;  // on the queue
  int client = -1;
  bool connected = false;
};

// A send without a completion has nothing to report when it leaves, but its failure is not lost:
// it arrives as the connection's failure, once.
TEST(TcpTransport, ASendWithoutCompletionReportsItsFailureAsTheConnections) {
  AcceptedConnection accepted;
  ASSERT_TRUE(accepted.connected);
  ASSERT_TRUE(accepted.ready());
  accepted.resetByClient();
  std::size_t failures = 0;
  // Sends may still be taken until the reset has reached the host's socket.
  for (int attempt = 0; attempt < 1000 && failures == 0; ++attempt) {
    accepted.queue.sync([&] { accepted.connection->send(Bytes(64 * 1024, 0x5a), nullptr); });
    accepted.queue.sync([&] {
      failures = static_cast<std::size_t>(std::count(accepted.states.begin(), accepted.states.end(),
                                                     SessionConnection::State::failed));
    });
  }
  EXPECT_EQ(failures, 1u);
  EXPECT_EQ(accepted.states.front(), SessionConnection::State::ready);
}

}  // namespace
}  // namespace tessavue::testing
