#pragma once

// The phone's side of the media protocol, as docs/protocol.md describes it, for tests: nonces,
// direction keys, sealing and opening, framing, and a client on a real TCP connection. Written
// from the protocol document alone; it shares no code with the host's meeting classes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/bytes.hpp"
#include "platform/crypto.hpp"
#include "tests/phone/phone_client.hpp"
#include "tests/phone/phone_session.hpp"

namespace tessavue::phone {

namespace media_labels {
inline constexpr std::string_view message = "Tessavue/media/v1";
inline constexpr std::string_view keyPrefix = "Tessavue/media/v1/";
inline constexpr std::string_view hostToPhone = "mac-to-phone";
inline constexpr std::string_view phoneToHost = "phone-to-mac";
}  // namespace media_labels

struct MediaFrame {
  std::uint8_t type = 0;
  Bytes payload;
};

// HKDF-SHA256(secret, salt = server nonce ‖ client nonce, info = prefix ‖ direction), 32 bytes.
Bytes mediaDirectionKey(ByteView secret, ByteView serverNonce, ByteView clientNonce,
                        std::string_view direction);

// The phone's keys and counters: seals with "phone-to-mac", opens with "mac-to-phone".
class MediaPhoneCipher {
 public:
  MediaPhoneCipher(ByteView secret, ByteView serverNonce, ByteView clientNonce);
  // sequence ‖ ciphertext ‖ tag (the body of one frame).
  Bytes seal(std::uint8_t type, ByteView payload);
  // Throws std::runtime_error on a wrong sequence or a tag that does not authenticate.
  MediaFrame open(ByteView body);
  void setSendSequence(std::uint64_t sequence) { sent = sequence; }
  std::uint64_t sendSequence() const { return sent; }

 private:
  crypto::SecretBytes sendKey;
  crypto::SecretBytes receiveKey;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
};

// One connection's byte stream as the phone sees it, without a transport: the host's raw nonce,
// then frames. Feed it what the host sent; take from it what to send.
class MediaPhoneStream {
 public:
  // A fresh random client nonce unless one is given.
  explicit MediaPhoneStream(Bytes secret, std::optional<Bytes> clientNonce = std::nullopt);

  const Bytes& clientNonce() const { return ownNonce; }
  // Bytes from the host, in order.
  void append(ByteView bytes);
  bool keyed() const { return cipher.has_value(); }
  const Bytes& serverNonce() const { return hostNonce; }
  MediaPhoneCipher& keys() { return *cipher; }

  // The host's next frame once keyed; throws std::runtime_error on a frame the phone refuses.
  std::optional<MediaFrame> next();
  // Length ‖ sealed frame; the keys must be there.
  Bytes frame(std::uint8_t type, ByteView payload);
  Bytes control(const nlohmann::json& message) { return frame(1, viewOf(message.dump())); }
  Bytes hello() { return control({{"type", "mediaHello"}}); }
  Bytes state(bool sound, bool microphone, bool camera) {
    return control(
        {{"type", "mediaState"}, {"sound", sound}, {"microphone", microphone}, {"camera", camera}});
  }
  // Type 4: timestamp ‖ PCM.
  Bytes audio(std::uint64_t timestamp, ByteView pcm);
  // Type 5: flags ‖ timestamp ‖ Annex-B.
  Bytes camera(std::uint8_t flags, std::uint64_t timestamp, ByteView annexB);

 private:
  Bytes secret;
  Bytes ownNonce;
  Bytes hostNonce;
  FrameBuffer frames;
  std::optional<MediaPhoneCipher> cipher;
};

// The control object of a frame, or nothing for other types or bad JSON.
std::optional<nlohmann::json> controlOf(const MediaFrame& frame);

// A test phone on a real TCP connection to the media host (loopback only).
class MediaPhoneClient {
 public:
  static std::unique_ptr<MediaPhoneClient> connect(std::uint16_t port, Bytes secret,
                                                   bool ipv6 = false);

  MediaPhoneStream& stream() { return media; }
  bool sendRaw(ByteView bytes) { return socket->sendRaw(bytes); }
  bool sendNonce() { return sendRaw(media.clientNonce()); }
  // Reads until the host's nonce arrived and the keys are made; false on a time-out or close.
  bool waitForKeys(double timeoutSeconds = 5.0);
  // Nonce (sent before the host's arrives), keys, "mediaHello", "mediaAccepted".
  bool accept(double timeoutSeconds = 5.0);

  // The host's next frame; nothing on a time-out or when it closed.
  std::optional<MediaFrame> receive(double timeoutSeconds = 5.0);
  // The next control message, skipping sound; nothing on a time-out or close.
  std::optional<nlohmann::json> receiveControl(double timeoutSeconds = 5.0);
  bool waitForClose(double timeoutSeconds = 5.0) { return socket->waitForClose(timeoutSeconds); }
  void shutdownSending() { socket->shutdownSending(); }

 private:
  MediaPhoneClient(std::unique_ptr<PhoneClient> socket, Bytes secret)
      : socket(std::move(socket)), media(std::move(secret)) {}
  // Reads more of the host's bytes into the stream.
  bool fill(double timeoutSeconds);

  std::unique_ptr<PhoneClient> socket;
  MediaPhoneStream media;
};

}  // namespace tessavue::phone
