#pragma once

// A media host on the in-memory transport, a manual queue and a fake clock that starts at 0, with
// every callback recorded, and a phone that speaks to it through one in-memory connection.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/meeting/meeting_media_host.hpp"
#include "common/main_queue.hpp"
#include "tests/meeting/fake_camera_decoder.hpp"
#include "tests/phone/media_phone.hpp"
#include "tests/session/lan_host_fakes.hpp"

namespace tessavue::testing {

// 32 fixed bytes standing in for the meeting secret.
Bytes testMediaSecret();

struct MediaEvent {
  std::string kind;  // "listening", "requestedState", "microphone", "camera", "closed"
  std::string reason;
  MeetingMediaState state;
  Bytes pcm;
  std::uint64_t timestamp = 0;
  std::uint16_t port = 0;
  std::shared_ptr<const BGRAImage> frame;
  double at = 0;  // uptime when reported
};

class MediaHostRig {
 public:
  explicit MediaHostRig(Bytes secret = testMediaSecret(), bool start = true);
  ~MediaHostRig();

  void run() { queue->drain(); }
  void advance(double seconds) { queue->advance(seconds); }
  std::shared_ptr<MemoryPhoneEnd> connect();

  std::size_t count(const std::string& kind) const;
  const MediaEvent* last(const std::string& kind) const;
  // Reads the secret's size on the queue.
  std::size_t secretSize();

  FakeClock clock{0.0};
  std::shared_ptr<ManualMainQueue> queue;
  std::shared_ptr<MemoryTransport> transport;
  FakeCameraDecoder* decoder = nullptr;  // owned by the host
  std::shared_ptr<MeetingMediaHost> host;
  std::vector<MediaEvent> events;
  int noncesMade = 0;

 private:
  MediaEvent& record(const std::string& kind);
};

// A phone on one in-memory connection.
class MemoryMediaPhone {
 public:
  explicit MemoryMediaPhone(MediaHostRig& rig, std::optional<Bytes> clientNonce = std::nullopt);

  // One read on the host's side; the queue runs afterwards.
  void send(ByteView bytes);
  void sendNonce() { send(stream.clientNonce()); }
  // Everything the host sent since the last call, as frames (the nonce goes into the keys).
  std::vector<phone::MediaFrame> received();
  // The control messages among `received()`.
  std::vector<nlohmann::json> controls();
  // Nonce, hello, and the host's "mediaAccepted"; false if any step failed.
  bool accept();
  // "mediaState" from the phone, then the desktop grants the same.
  void request(bool sound, bool microphone, bool camera);
  bool closed() const { return end->cancelled(); }

  MediaHostRig& rig;
  std::shared_ptr<MemoryPhoneEnd> end;
  phone::MediaPhoneStream stream;
};

}  // namespace tessavue::testing
