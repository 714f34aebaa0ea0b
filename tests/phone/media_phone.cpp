/*
 * Plays the phone's end of an encrypted media connection. Received bytes go from the socket
 * through MediaPhoneClient::fill() into MediaPhoneStream, which collects the host's nonce, makes
 * the cipher from it and then cuts what follows into frames and opens them. Sending runs the other
 * way: a message is sealed, framed and written to the socket. Each direction has its own key and
 * counter, so frames must be opened in the order they were sealed, and sealing has to wait until
 * the host's nonce is complete.
 */
#include "tests/phone/media_phone.hpp"

#include <chrono>
#include <stdexcept>

#include "common/big_endian.hpp"

namespace tessavue::phone {
namespace {

constexpr std::size_t nonceSize = 32;
constexpr std::size_t tagSize = 16;

Bytes sequenceBytes(std::uint64_t sequence) { return encodeBigEndianUInt64(sequence); }

// Twelve bytes for GCM: four zero bytes, then the sequence, so sequence 1 gives eleven zero bytes
// and 01. A nonce must not repeat under one key, which is why the counter moves on with each
// sealed frame.
Bytes gcmNonce(ByteView sequence) { return concatenate(Bytes(4, 0), sequence); }

Bytes associatedData(ByteView sequence) { return concatenate(media_labels::message, sequence); }

}  // namespace

// Both directions count from 0, so the direction goes into the derivation to give them different
// keys; with one shared key the same nonce would be used twice.
Bytes mediaDirectionKey(ByteView secret, ByteView serverNonce, ByteView clientNonce,
                        std::string_view direction) {
  const auto key = crypto::hkdfSha256(secret, concatenate(serverNonce, clientNonce),
                                      concatenate(media_labels::keyPrefix, direction), 32);
  return key.bytes();
}

MediaPhoneCipher::MediaPhoneCipher(ByteView secret, ByteView serverNonce, ByteView clientNonce)
    : sendKey(mediaDirectionKey(secret, serverNonce, clientNonce, media_labels::phoneToHost)),
      receiveKey(mediaDirectionKey(secret, serverNonce, clientNonce, media_labels::hostToPhone)) {}

// The type is encrypted together with the payload. A 3-byte payload gives a body of 8 + 1 + 3 + 16
// = 28 bytes.
Bytes MediaPhoneCipher::seal(std::uint8_t type, ByteView payload) {
  const Bytes sequence = sequenceBytes(sent++);
  const Bytes plaintext = concatenate(Bytes{type}, payload);
  return concatenate(sequence, crypto::aes256GcmSeal(sendKey.view(), gcmNonce(sequence), plaintext,
                                                     associatedData(sequence)));
}

MediaFrame MediaPhoneCipher::open(ByteView body) {
  // The shortest body has 25 bytes: sequence, type and tag. This also guarantees that plaintext[0]
  // exists below.
  if (body.size() < 8 + 1 + tagSize) throw std::runtime_error("short media frame");
  const ByteView sequence = body.first(8);
  // The sequence must be exactly the next one, so a repeated, skipped or reordered frame is
  // refused before decryption.
  if (Bytes(sequence.begin(), sequence.end()) != sequenceBytes(received)) {
    throw std::runtime_error("unexpected media sequence");
  }
  Bytes plaintext;
  try {
    plaintext = crypto::aes256GcmOpen(receiveKey.view(), gcmNonce(sequence), body.subspan(8),
                                      associatedData(sequence));
  } catch (const crypto::CryptoError& error) {
    throw std::runtime_error(error.what());
  }
  // Counted after the tag has been checked, so a refused frame leaves the expected sequence
  // unchanged.
  ++received;
  return {plaintext[0], Bytes(plaintext.begin() + 1, plaintext.end())};
}

MediaPhoneStream::MediaPhoneStream(Bytes secretBytes, std::optional<Bytes> clientNonce)
    : secret(std::move(secretBytes)) {
  if (clientNonce) {
    ownNonce = *clientNonce;
  } else {
    ownNonce.resize(nonceSize);
    if (!crypto::secureRandom(ownNonce)) throw std::runtime_error("no random bytes");
  }
}

void MediaPhoneStream::append(ByteView bytes) {
  if (cipher) {
    frames.append(bytes);
    return;
  }
  // One read can hold the end of the nonce and the start of the frames: of 40 bytes arriving on an
  // empty nonce, 32 complete it and 8 go to the frame buffer.
  const std::size_t missing = nonceSize - hostNonce.size();
  const std::size_t taken = std::min(missing, bytes.size());
  hostNonce.insert(hostNonce.end(), bytes.begin(), bytes.begin() + static_cast<long>(taken));
  if (hostNonce.size() == nonceSize) {
    cipher.emplace(secret, hostNonce, ownNonce);
    frames.append(bytes.subspan(taken));
  }
}

std::optional<MediaFrame> MediaPhoneStream::next() {
  if (!cipher) return std::nullopt;
  const auto body = frames.next();
  if (!body) return std::nullopt;
  // The limit covers the whole body with sequence and tag; exactly 1,048,576 bytes still pass.
  if (body->size() > 1'048'576) throw std::runtime_error("media frame too long");
  return cipher->open(*body);
}

Bytes MediaPhoneStream::frame(std::uint8_t type, ByteView payload) {
  if (!cipher) throw std::runtime_error("no media keys yet");
  return phone::frame(cipher->seal(type, payload));
}

Bytes MediaPhoneStream::audio(std::uint64_t timestamp, ByteView pcm) {
  return frame(4, concatenate(sequenceBytes(timestamp), pcm));
}

Bytes MediaPhoneStream::camera(std::uint8_t flags, std::uint64_t timestamp, ByteView annexB) {
  return frame(5, concatenate(Bytes{flags}, sequenceBytes(timestamp), annexB));
}

std::optional<nlohmann::json> controlOf(const MediaFrame& frame) {
  if (frame.type != 1) return std::nullopt;
  auto message = nlohmann::json::parse(frame.payload.begin(), frame.payload.end(), nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  return message;
}

std::unique_ptr<MediaPhoneClient> MediaPhoneClient::connect(std::uint16_t port, Bytes secret,
                                                            bool ipv6) {
  auto socket = PhoneClient::connect(port, 5.0, ipv6);
  if (!socket) return nullptr;
  return std::unique_ptr<MediaPhoneClient>(
      new MediaPhoneClient(std::move(socket), std::move(secret)));
}

bool MediaPhoneClient::fill(double timeoutSeconds) {
  // Read unframed, because the host's nonce comes first and has no length in front of it.
  const auto bytes = socket->receiveRaw(timeoutSeconds);
  if (!bytes) return false;
  media.append(*bytes);
  return true;
}

bool MediaPhoneClient::waitForKeys(double timeoutSeconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (!media.keyed()) {
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !fill(left)) return false;
  }
  return true;
}

bool MediaPhoneClient::accept(double timeoutSeconds) {
  // The order matters: hello() needs the keys, which exist once waitForKeys() succeeds. The reply
  // gets the full time-out again, so the call can take about twice timeoutSeconds.
  if (!sendNonce() || !waitForKeys(timeoutSeconds) || !sendRaw(media.hello())) return false;
  const auto reply = receiveControl(timeoutSeconds);
  return reply && reply->value("type", "") == "mediaAccepted";
}

std::optional<MediaFrame> MediaPhoneClient::receive(double timeoutSeconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (true) {
    // Frames already buffered come first, even with a time-out of 0, since one read may have
    // brought several.
    if (auto frame = media.next()) return frame;
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !fill(left)) return std::nullopt;
  }
}

std::optional<nlohmann::json> MediaPhoneClient::receiveControl(double timeoutSeconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (true) {
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    const auto frame = receive(left);
    if (!frame) return std::nullopt;
    // Sound is skipped within the same deadline, while a frame of another type that is not control
    // ends the call with nothing.
    if (frame->type == 4) continue;
    return controlOf(*frame);
  }
}

}  // namespace tessavue::phone
