#pragma once

// The session transport on TCP: a dual-stack listener (one IPv6 socket that also accepts IPv4) and
// its connections with no-delay and keep-alive, all on one io_context.

#include <asio/io_context.hpp>

#include "app/session/session_transport.hpp"

namespace tessavue {

class TcpSessionTransport final : public SessionTransport {
 public:
  // Handlers run on `context`'s thread; the context must outlive every listener and connection.
  explicit TcpSessionTransport(asio::io_context& context) : context(context) {}
  std::unique_ptr<SessionListener> makeListener(std::uint16_t port) override;

 private:
  asio::io_context& context;
};

}  // namespace tessavue
