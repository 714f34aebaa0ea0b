/*
 * Runs a test phone over a non-blocking loopback socket and bounds its waits with poll(). fill()
 * reads what has arrived into one frame buffer; receiveBody() takes whole bodies from it, and the
 * plain and sealed receivers build on that, while receiveRaw() takes the bytes without regard to
 * frames. The sealed calls go through the session object, so beginHandshake() or setSession() has
 * to come first. Once fill() meets the end of the stream or an error it sets ended, and later
 * calls to it return at once.
 */
#include "tests/phone/phone_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/base64.hpp"

namespace tessavue::phone {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, because poll() takes a negative time-out as waiting without end; 0 makes it return
// at once.
int remainingMilliseconds(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

Clock::time_point deadlineAfter(double seconds) {
  return Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

}  // namespace

std::unique_ptr<PhoneClient> PhoneClient::connect(std::uint16_t port, double timeoutSeconds,
                                                  bool ipv6) {
  const int socket =
      ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return nullptr;
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (ipv6) {
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    size = sizeof address;
  } else {
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof address;
  }
  // A non-blocking connect normally reports EINPROGRESS; the poll() below waits for the outcome.
  if (::connect(socket, reinterpret_cast<sockaddr*>(&storage), size) != 0 && errno != EINPROGRESS) {
    ::close(socket);
    return nullptr;
  }
  pollfd entry{socket, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  // A socket also becomes writable when its connection failed, so SO_ERROR has to tell whether it
  // was really made.
  if (poll(&entry, 1, remainingMilliseconds(deadlineAfter(timeoutSeconds))) != 1 ||
      getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    ::close(socket);
    return nullptr;
  }
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return std::unique_ptr<PhoneClient>(new PhoneClient(socket));
}

PhoneClient::~PhoneClient() {
  if (descriptor >= 0) ::close(descriptor);
}

bool PhoneClient::sendRaw(ByteView bytes) {
  std::size_t offset = 0;
  // The 10 seconds cover the whole message and are checked when the send buffer is full.
  // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
  // end the test process.
  const auto deadline = deadlineAfter(10.0);
  while (offset < bytes.size()) {
    const ssize_t written =
        ::send(descriptor, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (written > 0) {
      offset += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd entry{descriptor, POLLOUT, 0};
      if (poll(&entry, 1, remainingMilliseconds(deadline)) != 1) return false;
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

void PhoneClient::shutdownSending() { ::shutdown(descriptor, SHUT_WR); }

bool PhoneClient::fill(double timeoutSeconds) {
  if (ended) return false;
  pollfd entry{descriptor, POLLIN, 0};
  const int ready = poll(&entry, 1, remainingMilliseconds(deadlineAfter(timeoutSeconds)));
  if (ready != 1) return false;
  std::uint8_t chunk[65536];
  const ssize_t got = ::recv(descriptor, chunk, sizeof chunk, 0);
  if (got <= 0) {
    // Nothing was read but the connection is still open, so true tells the caller to go on.
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    ended = true;
    // Zero bytes mean an orderly end of stream, a negative result a reset or other error;
    // closedCleanly() tells them apart by this flag.
    reset = got < 0;
    return false;
  }
  incoming.append(ByteView(chunk, static_cast<std::size_t>(got)));
  return true;
}

std::optional<Bytes> PhoneClient::receiveBody(double timeoutSeconds) {
  const auto deadline = deadlineAfter(timeoutSeconds);
  while (true) {
    // Buffered bodies come first, since one read can bring several; they are returned even when
    // the time-out is 0.
    if (auto body = incoming.next()) return body;
    const int left = remainingMilliseconds(deadline);
    if (left == 0 || !fill(left / 1000.0)) return std::nullopt;
  }
}

std::optional<Bytes> PhoneClient::receiveRaw(double timeoutSeconds) {
  if (incoming.buffered() == 0 && !fill(timeoutSeconds)) return std::nullopt;
  return incoming.takeAll();
}

std::optional<nlohmann::json> PhoneClient::receivePlain(double timeoutSeconds) {
  auto body = receiveBody(timeoutSeconds);
  if (!body) return std::nullopt;
  // Bad JSON gives a discarded value, not an empty optional, so a caller can tell it from a
  // time-out.
  return nlohmann::json::parse(body->begin(), body->end(), nullptr, false);
}

std::optional<Opened> PhoneClient::receiveSealed(double timeoutSeconds) {
  auto body = receiveBody(timeoutSeconds);
  if (!body) return std::nullopt;
  return state->open(*body);
}

std::optional<nlohmann::json> PhoneClient::receiveSealedJSON(double timeoutSeconds) {
  auto opened = receiveSealed(timeoutSeconds);
  if (!opened || opened->kind != 1) return std::nullopt;
  return nlohmann::json::parse(opened->body.begin(), opened->body.end(), nullptr, false);
}

bool PhoneClient::waitForClose(double timeoutSeconds) {
  const auto deadline = deadlineAfter(timeoutSeconds);
  while (!ended) {
    const int left = remainingMilliseconds(deadline);
    if (left == 0) return false;
    fill(left / 1000.0);
    // Whatever arrived is dropped; only the end counts.
    while (incoming.buffered() > 0) {
      // A frame the buffer refuses stops the dropping for this round; the outer loop keeps reading
      // until the end or the deadline.
      try {
        if (!incoming.next()) break;
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return true;
}

std::optional<nlohmann::json> PhoneClient::beginHandshake(const std::string& deviceName,
                                                          std::optional<Bytes> trustedID) {
  // Each host message is fed to the session before the phone's next one is made from it. The three
  // receives have 5 seconds each, so the waiting can add up to about 15.
  state = std::make_unique<PhoneSession>(deviceName, std::move(trustedID));
  if (!sendPlain(state->commitMessage())) return std::nullopt;
  const auto commit = receivePlain();
  if (!commit) return std::nullopt;
  state->acceptHostCommit(*commit);
  if (!sendPlain(state->helloMessage())) return std::nullopt;
  const auto hello = receivePlain();
  if (!hello) return std::nullopt;
  state->acceptHostHello(*hello);
  return receiveSealedJSON();
}

bool PhoneClient::resume(const nlohmann::json& challenge, ByteView secret) {
  const auto proof = base64Decode(challenge.value("proof", ""));
  // The host has to prove the secret first; on a mismatch the phone's own proof is not sent.
  if (!proof || !state->hostProofMatches(*proof, secret)) return false;
  return sendSealed({{"type", "resume"}, {"proof", base64Encode(state->clientProof(secret))}});
}

std::optional<Remembered> PhoneClient::receiveApprovalAndTrust(double timeoutSeconds) {
  // Both messages get the full time-out, so 5 seconds can become 10.
  const auto approved = receiveSealedJSON(timeoutSeconds);
  if (!approved || approved->value("type", "") != "approved") return std::nullopt;
  const auto trusted = receiveSealedJSON(timeoutSeconds);
  if (!trusted || trusted->value("type", "") != "trusted") return std::nullopt;
  auto id = base64Decode(trusted->value("id", ""));
  auto secret = base64Decode(trusted->value("secret", ""));
  // An id that is not 16 bytes long, or a secret that is not 32, is treated like a missing
  // message.
  if (!id || id->size() != 16 || !secret || secret->size() != 32) return std::nullopt;
  return Remembered{*id, *secret};
}

}  // namespace tessavue::phone
