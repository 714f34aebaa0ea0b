#pragma once

// A test phone on a real TCP connection to the host (loopback only): sends any message or raw
// bytes, reads the host's replies with time-outs, and runs the pairing and remembered-phone roads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/phone/phone_session.hpp"

namespace tessavue::phone {

// What a remembered phone keeps from the host's "trusted" message.
struct Remembered {
  Bytes id;
  Bytes secret;
};

class PhoneClient {
 public:
  // Connects to 127.0.0.1:`port` (or [::1]:`port`); nothing on failure.
  static std::unique_ptr<PhoneClient> connect(std::uint16_t port, double timeoutSeconds = 5.0,
                                              bool ipv6 = false);
  ~PhoneClient();
  PhoneClient(const PhoneClient&) = delete;
  PhoneClient& operator=(const PhoneClient&) = delete;

  // The protocol state of this connection; made by `beginHandshake` or set by the test.
  PhoneSession& session() { return *state; }
  void setSession(std::unique_ptr<PhoneSession> session) { state = std::move(session); }

  // Raw bytes as they are; false when the host closed the connection.
  bool sendRaw(ByteView bytes);
  bool sendBody(ByteView body) { return sendRaw(frame(body)); }
  bool sendPlain(const nlohmann::json& message) { return sendBody(viewOf(message.dump())); }
  bool sendSealed(const nlohmann::json& message) { return sendBody(state->sealJSON(message)); }
  bool sendSealedKind(std::uint8_t kind, ByteView body) {
    return sendBody(state->seal(kind, body));
  }
  // Ends the phone's sending side (TCP half-close).
  void shutdownSending();

  // The next body from the host; nothing on a time-out or when the host closed the connection.
  std::optional<Bytes> receiveBody(double timeoutSeconds = 5.0);
  std::optional<nlohmann::json> receivePlain(double timeoutSeconds = 5.0);
  std::optional<Opened> receiveSealed(double timeoutSeconds = 5.0);
  // The next sealed kind-1 message as JSON (other kinds are returned as nothing).
  std::optional<nlohmann::json> receiveSealedJSON(double timeoutSeconds = 5.0);
  // Whatever bytes the host sent, unframed, waiting up to the time-out for some; nothing on a
  // time-out or when the host closed the connection.
  std::optional<Bytes> receiveRaw(double timeoutSeconds = 5.0);
  // True once the host ended the connection (end of stream or reset) within the time-out; data
  // still arriving is read and dropped.
  bool waitForClose(double timeoutSeconds = 5.0);
  // The host ended the stream in order (FIN), rather than resetting it.
  bool closedCleanly() const { return ended && !reset; }

  // commit → host commit → hello → host hello; returns the first sealed message ("pairRequired"
  // or "trustChallenge"), nothing if the host refused.
  std::optional<nlohmann::json> beginHandshake(const std::string& deviceName,
                                               std::optional<Bytes> trustedID = std::nullopt);
  // After "trustChallenge": checks the host's proof and answers with the phone's. False when the
  // host's proof is wrong.
  bool resume(const nlohmann::json& challenge, ByteView secret);
  // Reads "approved" and "trusted" after the host's user approved; nothing if either is missing.
  std::optional<Remembered> receiveApprovalAndTrust(double timeoutSeconds = 5.0);

 private:
  explicit PhoneClient(int socket) : descriptor(socket) {}
  // Reads more bytes into the frame buffer; false on time-out, end of stream or error.
  bool fill(double timeoutSeconds);

  int descriptor = -1;
  bool ended = false;
  bool reset = false;
  FrameBuffer incoming;
  std::unique_ptr<PhoneSession> state;
};

}  // namespace tessavue::phone
