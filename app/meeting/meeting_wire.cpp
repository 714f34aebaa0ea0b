/*
 * Checks and decodes the payloads of the meeting connection and builds the status reply. The
 * parsers test sizes before they read a field, and a payload that breaks a rule throws instead of
 * yielding a partial result.
 */
#include "app/meeting/meeting_wire.hpp"

#include <algorithm>

#include "app/session/wire_error.hpp"
#include "common/json_nesting.hpp"
#include "common/text.hpp"
#include "platform/crypto.hpp"

namespace tessavue::MeetingWire {

Bytes randomNonce() {
  Bytes nonce(nonceSize);
  if (!crypto::secureRandom(nonce)) {
    throw WireError::invalid("Could not start a secure meeting connection.");
  }
  return nonce;
}

// Size and nesting are bounded before the parser builds anything. Malformed JSON leaves as the
// library's own exception, not as a WireError, so callers have to expect both.
nlohmann::json parseControl(ByteView data) {
  if (data.size() > maximumControlSize) throw WireError::invalid("Invalid meeting message.");
  if (!jsonNestingWithin(data)) throw WireError::invalid("Invalid meeting message.");
  // The reader ends its input at a NUL byte and would ignore whatever follows; a control with a
  // NUL anywhere is not a JSON text.
  if (std::find(data.begin(), data.end(), std::uint8_t{0}) != data.end()) {
    throw WireError::invalid("Invalid meeting message.");
  }
  // The reader refuses ill-formed UTF-8 and numbers beyond a double.
  nlohmann::json message = nlohmann::json::parse(data.begin(), data.end());
  // For a non-object such as [1], both sides become end(), so the next test refuses it without a
  // lookup.
  const auto type = message.is_object() ? message.find("type") : message.end();
  if (type == message.end() || !type->is_string() || type->get_ref<const std::string&>().empty()) {
    throw WireError::invalid("Invalid meeting message.");
  }
  return message;
}

// Nothing is converted or defaulted: a missing key, 1 or "true" is refused.
bool requireBoolean(const char* key, const nlohmann::json& dictionary) {
  const auto found = dictionary.is_object() ? dictionary.find(key) : dictionary.end();
  if (found == dictionary.end() || !found->is_boolean()) {
    throw WireError::invalid("Invalid meeting control.");
  }
  return found->get<bool>();
}

AudioPayload parseAudio(ByteView payload, std::size_t channels) {
  const std::size_t frameBytes = channels * bytesPerSample;
  // The order matters: zero channels must be caught before the remainder divides by frameBytes,
  // and a short payload before the subtraction can wrap. With 16-bit stereo a frame is 4 bytes, so
  // 6 bytes of sound are refused.
  if (channels == 0 || payload.size() <= timestampSize ||
      payload.size() > timestampSize + maximumAudioFrames * frameBytes ||
      (payload.size() - timestampSize) % frameBytes != 0) {
    throw WireError::invalid("Invalid meeting audio.");
  }
  return {decodeBigEndianUInt64(payload.first(timestampSize)), payload.subspan(timestampSize)};
}

CameraPayload parseCamera(ByteView payload) {
  if (payload.size() < minimumCameraPayloadSize || payload.size() > maximumCameraPayloadSize ||
      payload[0] >= cameraFlagsLimit) {
    throw WireError::invalid("Invalid camera frame.");
  }
  // The layout is one flags byte, the big-endian timestamp, then the picture data.
  return {payload[0], decodeBigEndianUInt64(payload.subspan(1, timestampSize)),
          payload.subspan(1 + timestampSize)};
}

nlohmann::json statusMessage(std::string_view message, const MeetingMediaState& state) {
  // Sanitized before it is cut, because the JSON library by default throws when it serializes
  // ill-formed UTF-8.
  return {{"type", "mediaStatus"},
          {"sound", state.sound},
          {"microphone", state.microphone},
          {"camera", state.camera},
          {"message", prefixCharacters(sanitizeUtf8(message), statusMessageCharacters)}};
}

}  // namespace tessavue::MeetingWire
