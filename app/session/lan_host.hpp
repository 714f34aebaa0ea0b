#pragma once

// The session host: makes this computer reachable for one phone at a time on the local network.
// It listens on TCP (advertised by DNS-SD), admits connections under attempt limits, runs the
// pairing and remembered-phone handshake, opens and seals every message after the key agreement,
// passes the phone's commands to its owner and sends the owner's status and meeting offers.
//
// All state lives on one serial queue ("app.tessavue.network"); every public operation only
// enqueues its work there and returns, and every callback is invoked there. Set the callbacks
// before `start`. Always hold a LANHost in a std::shared_ptr (use `create`): handlers of the
// network, the timers and the send completions hold it weakly and find it gone after it is dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session/framing.hpp"
#include "app/session/session_crypto.hpp"
#include "app/session/session_transport.hpp"
#include "app/session/trusted_device.hpp"
#include "app/session/video_frame_window.hpp"
#include "common/bytes.hpp"
#include "common/clock.hpp"
#include "common/main_queue.hpp"
#include "common/uuid.hpp"
#include "platform/service_advertiser.hpp"

namespace tessavue {

inline constexpr std::uint16_t defaultListenerPort = 48765;
inline constexpr const char* sessionServiceType = "_tessavue._tcp";

// What the host is built on. Every member left empty gets the real thing: a NetworkQueue, TCP on
// it, the system's DNS-SD advertiser, the system uptime, the desktop's name and fresh random
// identities. Tests and the fuzzer replace them to drive the host without sockets or real time.
struct LANHostSeams {
  // Where all state lives and every timer runs. With the default TCP transport it must be a
  // NetworkQueue (the sockets need its context).
  std::shared_ptr<MainQueue> queue;
  std::shared_ptr<SessionTransport> transport;
  std::shared_ptr<ServiceAdvertiser> advertiser;
  // Must outlive the host.
  const Clock* clock = nullptr;
  std::optional<std::string> hostName;
  std::function<EphemeralIdentity()> makeIdentity;
  std::function<Uuid()> makeSessionID;
};

class LANHost final : public std::enable_shared_from_this<LANHost> {
  struct Token {};

 public:
  static std::shared_ptr<LANHost> create(std::shared_ptr<TrustedDeviceStore> trustStore,
                                         std::uint16_t listenerPort = defaultListenerPort,
                                         bool advertise = true, LANHostSeams seams = {});
  LANHost(Token, std::shared_ptr<TrustedDeviceStore> trustStore, std::uint16_t listenerPort,
          bool advertise, LANHostSeams seams);
  ~LANHost();
  LANHost(const LANHost&) = delete;
  LANHost& operator=(const LANHost&) = delete;

  // Listener ready (true, none), or stopped: (false, error text) on a failure, (false, none) at
  // the end of every `stop`.
  std::function<void(bool listening, std::optional<std::string> error)> onListening;
  // A new phone needs the six-digit code: once the code is shown (confirmed false) and once the
  // phone's user confirmed it (true).
  std::function<void(Uuid session, std::string name, std::string code, bool confirmed)> onPairing;
  // A remembered phone is being checked.
  std::function<void(Uuid session, std::string name)> onResuming;
  std::function<void(Uuid session, std::string name)> onApproved;
  // A command from the approved phone: the whole decoded message, "type" included.
  std::function<void(Uuid session, nlohmann::json message)> onCommand;
  // Exactly once for every admitted connection.
  std::function<void(Uuid session, std::string reason)> onClosed;
  // The remembered phones, newest first.
  std::function<void(std::vector<TrustedDeviceInfo> devices)> onTrustedDevicesChanged;
  std::function<void(std::string text)> onTrustError;
  // The store answered a read of a remembered phone (found or not): a failure it reported earlier
  // is over.
  std::function<void()> onTrustStoreRead;
  // The phone asked for meeting mode (once per connection).
  std::function<void(Uuid session)> onMediaReady;

  void start();
  void stop();
  // Approves and remembers the phone of `session` once it confirmed the code.
  void approve(Uuid session);
  // Declines the phone of `session` if it is not approved yet.
  void deny(Uuid session);
  // Forgets a remembered phone (16-byte identifier); closes its connection if it uses it.
  void forget(Bytes trustedID);
  void refreshTrustedDevices();
  // Closes the connection (of `session`, or whichever exists when none is given).
  void disconnect(std::optional<Uuid> session, std::string reason = "Disconnected on the Mac.");
  void sendStatus(Uuid session, bool screenAllowed, bool inputAllowed, std::string message);
  void sendMediaOffer(Uuid session, std::uint16_t port, Bytes secret);
  // Hands in the newest JPEG of the screen for `session`; callable from any thread, returns at
  // once. An older JPEG not yet taken is replaced; frames leave only while the approved phone's
  // latest status allows the screen.
  void submitVideoFrame(Bytes jpeg, Uuid session);

  const std::string& hostName() const { return name; }
  // The port the listener is bound to while it is ready; 0 otherwise. Readable from any thread.
  std::uint16_t port() const;

 private:
  struct Peer;
  using PeerPointer = std::shared_ptr<Peer>;

  template <typename Work>
  void enqueue(Work work);
  double now() const { return clock->uptime(); }

  // Listener and timer.
  void startHosting();
  void stopHosting();
  // Ends the listener, its advertisement and the timer, closes the phone with `reason`, then
  // reports the end through `onListening` with `error`.
  void tearDownListener(const std::string& reason, const std::optional<std::string>& error);
  void listenerChanged(std::uint64_t generation, SessionListener::State state,
                       const std::string& error);
  void admit(std::uint64_t generation, std::unique_ptr<SessionConnection> connection);
  void connectionChanged(const PeerPointer& peer, SessionConnection::State state);
  void tick();
  // By value: callers often pass `peer` itself, which the close resets.
  void close(PeerPointer peer, const std::string& reason);

  // Framing and dispatch.
  void armReceive(const PeerPointer& peer);
  void received(const PeerPointer& peer, Bytes data, bool isComplete,
                const std::optional<std::string>& error);
  void handle(const Bytes& body, const PeerPointer& peer);
  void handleApproved(const nlohmann::json& message, const std::string& type,
                      const PeerPointer& peer);

  // Screen frames.
  void handleVideoReady(const nlohmann::json& message, const PeerPointer& peer);
  void handleFrameAck(const nlohmann::json& message, const PeerPointer& peer);
  // The same for an acknowledgement read in its compact form: `id` is the number it carries.
  void handleFrameAck(std::uint64_t id, const PeerPointer& peer);
  void drainVideo(bool scheduled);
  void dropWaitingVideo(const PeerPointer& peer);
  void logVideoStatistics(const PeerPointer& peer);

  // Handshake.
  void handleCommit(const nlohmann::json& message, const PeerPointer& peer);
  void handleHello(const nlohmann::json& message, const PeerPointer& peer);
  void handleResume(const nlohmann::json& message, const std::string& type,
                    const PeerPointer& peer);
  void approveRemembered(const PeerPointer& peer, const Bytes& proof);
  void approveOnQueue(Uuid session);
  void denyOnQueue(Uuid session);
  void finishDecline(const PeerPointer& peer);
  void forgetOnQueue(const Bytes& trustedID);
  void reportTrustedDevices();
  // The store's record of `id`; reports every answer through onTrustStoreRead.
  std::optional<TrustedDevice> readTrustedDevice(const Bytes& id);
  void sendApproved(const PeerPointer& peer);

  // Sending.
  void sendPlain(const nlohmann::json& message, const PeerPointer& peer);
  void sendSealed(const nlohmann::json& message, const PeerPointer& peer,
                  std::function<void()> completion = {}, bool carriesSecret = false);
  void send(Bytes data, const PeerPointer& peer, std::function<void()> completion = {},
            bool legacyFrame = false);
  // The same for a message already framed (length prefix included).
  void sendMessage(Bytes message, const PeerPointer& peer, std::function<void()> completion = {},
                   bool legacyFrame = false);

  // The one owner of everything below; declared first so it is released last.
  std::shared_ptr<MainQueue> queue;
  std::shared_ptr<SessionTransport> transport;
  std::shared_ptr<ServiceAdvertiser> advertiser;
  const Clock* clock;
  std::function<EphemeralIdentity()> makeIdentity;
  std::function<Uuid()> makeSessionID;

  std::string name;
  std::shared_ptr<TrustedDeviceStore> trustStore;
  std::uint16_t listenerPort;
  bool advertise;

  std::unique_ptr<SessionListener> listener;
  std::uint64_t listenerGeneration = 0;  // tells a replaced listener's late events apart
  std::unique_ptr<TimerHandle> timer;
  std::unique_ptr<TimerHandle> declineTimer;
  PeerPointer peer;
  std::vector<double> attempts;  // uptimes of failed connection attempts
  std::optional<double> lastAttempt;
  // Guards the three submission fields only; never held while sealing, sending or closing.
  std::mutex videoSubmissionLock;
  struct VideoSubmission {
    Uuid session;
    Bytes jpeg;
  };
  std::optional<VideoSubmission> latestVideoSubmission;
  bool videoDrainScheduled = false;
  std::uint64_t supersededVideoSubmissions = 0;
  mutable std::mutex portLock;
  std::uint16_t boundPort = 0;
};

}  // namespace tessavue
