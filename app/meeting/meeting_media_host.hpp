#pragma once

// The desktop's end of the media connection of one meeting session. It listens on a free TCP
// port, admits one phone at a time, exchanges raw nonces and keys the connection from the meeting
// secret, waits for the phone's "mediaHello", then passes the phone's requested media, microphone
// packets and decoded camera frames to its owner and sends status, replies and the desktop's sound
// to the phone, at most one frame waiting for the network at a time, with controls ahead of sound.
//
// All state lives on one serial queue ("app.tessavue.meeting.network"); the public operations only
// enqueue their work there, and every callback is invoked there. `submitAudio` may be called from
// any thread: its small queue of sound packets is the one piece of state guarded by a lock. Set
// the callbacks before `start`. Always hold the host in a std::shared_ptr (use `create`): handlers
// of the network, the timer, the decoder and the send completions hold it weakly.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/meeting/meeting_camera_decoding.hpp"
#include "app/meeting/meeting_cipher.hpp"
#include "app/meeting/meeting_media_state.hpp"
#include "app/session/session_transport.hpp"
#include "common/bytes.hpp"
#include "common/clock.hpp"
#include "common/main_queue.hpp"
#include "platform/bgra_image.hpp"
#include "platform/crypto.hpp"

namespace tessavue {

inline constexpr const char* meetingNetworkQueueLabel = "app.tessavue.meeting.network";
inline constexpr const char* meetingHealthSubsystem = "com.tessavue.mac";
inline constexpr const char* meetingHealthCategory = "meeting-health";

// What the host is built on. Members left empty get the real thing: a NetworkQueue with the
// meeting label, TCP on it (any free port, IPv4 and IPv6), the system uptime and nonces from the
// secure generator. Tests and the fuzzer replace them.
struct MeetingMediaHostSeams {
  // With the default TCP transport this must be a NetworkQueue (the sockets need its context).
  std::shared_ptr<MainQueue> queue;
  std::shared_ptr<SessionTransport> transport;
  // Must outlive the host.
  const Clock* clock = nullptr;
  // The server nonce of each admitted connection; throws when no secure bytes can be had.
  std::function<Bytes()> makeNonce;
  // 0: any free port, as a meeting session always listens. A test driver may fix one.
  std::uint16_t port = 0;
};

class MeetingMediaHost final : public std::enable_shared_from_this<MeetingMediaHost> {
  struct Token {};

 public:
  // `secret` is the meeting session's 32 bytes (any other size and `start` does nothing);
  // `decoder` turns the phone's camera payloads into frames and is reused by every connection.
  static std::shared_ptr<MeetingMediaHost> create(Bytes secret,
                                                  std::unique_ptr<MeetingCameraDecoding> decoder,
                                                  MeetingMediaHostSeams seams = {});
  MeetingMediaHost(Token, Bytes secret, std::unique_ptr<MeetingCameraDecoding> decoder,
                   MeetingMediaHostSeams seams);
  ~MeetingMediaHost();
  MeetingMediaHost(const MeetingMediaHost&) = delete;
  MeetingMediaHost& operator=(const MeetingMediaHost&) = delete;

  // The listener is ready on this port.
  std::function<void(std::uint16_t port)> onListening;
  // After every accepted "mediaState": what the phone asks for.
  std::function<void(MeetingMediaState requested)> onRequestedState;
  // One phone microphone packet while the microphone is granted: mono 16-bit little-endian PCM at
  // 48 kHz and its timestamp in microseconds.
  std::function<void(Bytes pcm, std::uint64_t timestamp)> onMicrophone;
  // One decoded, upright camera frame while the camera is granted.
  std::function<void(std::shared_ptr<const BGRAImage> frame, std::uint64_t timestamp)> onCamera;
  // An accepted phone's connection ended, or the host stopped (exactly once per stop).
  std::function<void(std::string reason)> onClosed;

  void start();
  // Final: the host never listens again, and the secret is wiped.
  void stop();
  // Grants `state` as far as the phone asked for it and tells the phone, with the status sentence.
  void updateStatus(MeetingMediaState state, std::string message);
  // One packet of the desktop's sound (48 kHz stereo 16-bit, at most 3,840 bytes); any thread.
  // Under back-pressure the oldest of five waiting packets is dropped.
  void submitAudio(Bytes pcm, std::uint64_t timestamp);

  // Runs `work` on the host's queue; for tests that look at state only the queue may read.
  void perform(std::function<void(MeetingMediaHost&)> work);
  // The secret's size; read on the queue (through `perform`).
  std::size_t secretSize() const { return secret.size(); }

 private:
  struct Peer;
  using PeerPointer = std::shared_ptr<Peer>;

  template <typename Work>
  void enqueue(Work work);
  double now() const { return clock->uptime(); }
  void connectDecoder();

  void startOnQueue();
  void stopOnQueue(const std::string& reason);
  void listenerChanged(SessionListener::State state);
  void accept(std::unique_ptr<SessionConnection> connection);
  void connectionChanged(const PeerPointer& peer, SessionConnection::State state);
  void tick();
  // By value: callers often pass `peer` itself, which the close resets.
  void close(PeerPointer peer, const std::string& reason);

  void armReceive(const PeerPointer& peer);
  void received(const PeerPointer& peer, const Bytes& data, bool isComplete,
                const std::optional<std::string>& error);
  void readFrames(const PeerPointer& peer);
  void handle(const PeerPointer& peer, MeetingCipher::Opened frame);
  void handleCamera(const PeerPointer& peer, ByteView payload);
  void handleMicrophone(const PeerPointer& peer, ByteView payload);
  void handleControl(const PeerPointer& peer, ByteView payload);
  void updateStatusOnQueue(const MeetingMediaState& state, const std::string& message);
  void forwardDecodedFrame(std::shared_ptr<const BGRAImage> frame, std::uint64_t timestamp);
  void forwardKeyframeRequest();

  void sendControl(const nlohmann::json& message, const PeerPointer& peer);
  void pump(bool asDrain);
  // Seals and sends the next control, else the next sound packet; false when nothing was sent.
  bool sendNext(const PeerPointer& to);
  static bool waitingForNetwork(const Peer& peer);
  void finishSend(const PeerPointer& peer, const std::optional<std::string>& error);
  void clearAudioSubmissions();
  void logMicrophoneHealth(const PeerPointer& peer, double time);

  // The one owner of everything below; declared first so it is released last.
  std::shared_ptr<MainQueue> queue;
  std::shared_ptr<SessionTransport> transport;
  const Clock* clock;
  std::function<Bytes()> makeNonce;
  std::uint16_t listenerPort;

  crypto::SecretBytes secret;
  std::unique_ptr<SessionListener> listener;
  PeerPointer peer;
  std::unique_ptr<TimerHandle> timer;
  std::vector<double> attempts;  // uptimes of admitted connections, pruned to the last minute
  bool stopped = false;
  // Guards the two submission fields only; never held while sealing, sending or calling out.
  std::mutex submissionLock;
  struct AudioSubmission {
    Bytes pcm;
    std::uint64_t timestamp = 0;
  };
  std::deque<AudioSubmission> audioSubmissions;
  bool drainScheduled = false;
  std::unique_ptr<MeetingCameraDecoding> decoder;
};

}  // namespace tessavue
