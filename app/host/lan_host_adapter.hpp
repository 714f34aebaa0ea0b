/*
 * Passes the session-host calls through to a shared LANHost, adding no checks or state.
 * Identifiers go on unchanged; only the media secret is converted on the way.
 */
#pragma once

// Binds the host model's session-host port to LANHost.

#include <memory>

#include "app/host/host_services.hpp"
#include "app/session/lan_host.hpp"

namespace tessavue {

class LANHostAdapter final : public SessionHostPort {
 public:
  // The methods dereference the host without a check, so it must not be null.
  explicit LANHostAdapter(std::shared_ptr<LANHost> host) : host(std::move(host)) {}

  // Installs the callbacks in the host's order; call it before start().
  void setCallbacks(SessionHostCallbacks callbacks) override;
  void start() override { host->start(); }
  void stop() override { host->stop(); }
  void approve(const Uuid& session) override { host->approve(session); }
  void deny(const Uuid& session) override { host->deny(session); }
  // An empty optional is passed on as it is; what it selects is up to the host.
  void disconnect(const std::optional<Uuid>& session) override { host->disconnect(session); }
  void forget(const Bytes& deviceID) override { host->forget(deviceID); }
  void refreshTrustedDevices() override { host->refreshTrustedDevices(); }
  void sendStatus(const Uuid& session, bool screenAllowed, bool inputAllowed,
                  const std::string& message) override {
    host->sendStatus(session, screenAllowed, inputAllowed, message);
  }
  void sendMediaOffer(const Uuid& session, std::uint16_t port,
                      const crypto::SecretBytes& secret) override {
    // The host takes plain bytes, so the wrapper is opened here and callers of the port keep
    // handling a SecretBytes.
    host->sendMediaOffer(session, port, secret.bytes());
  }
  void submitVideoFrame(Bytes jpeg, const Uuid& session) override {
    host->submitVideoFrame(std::move(jpeg), session);
  }

  LANHost& object() { return *host; }

 private:
  std::shared_ptr<LANHost> host;
};

}  // namespace tessavue
