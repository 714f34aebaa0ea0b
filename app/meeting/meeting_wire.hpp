#pragma once

// The media protocol's format: frame and payload limits, nonces, payload parsing and the status
// message. Pure functions; they may run on any thread. Every failure is a WireError whose sentence
// the media host never shows: it closes with its generic reason instead.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/meeting/meeting_media_state.hpp"
#include "common/big_endian.hpp"
#include "common/bytes.hpp"

namespace tessavue::MeetingWire {

// The largest sealed frame either side sends or accepts (the 4-byte length field's value).
constexpr std::size_t maximumFrameSize = 1'048'576;
// Sequence, at least the type byte, and the tag.
constexpr std::size_t minimumFrameSize = 25;
// Before the phone is accepted only its "mediaHello" may arrive: room for one control payload.
constexpr std::size_t maximumUnacceptedFrameSize = 8'217;
// What `MeetingCipher::seal` takes, so the sealed frame stays within `maximumFrameSize`.
constexpr std::size_t maximumPayloadSize = 1'048'551;
constexpr std::size_t maximumControlSize = 8'192;

constexpr std::size_t secretSize = 32;
constexpr std::size_t nonceSize = 32;
constexpr std::size_t timestampSize = 8;

constexpr std::uint8_t controlType = 1;
constexpr std::uint8_t audioType = 4;
constexpr std::uint8_t cameraType = 5;

// A packet holds at most 20 ms of sound: 960 frames of 48 kHz.
constexpr std::size_t maximumAudioFrames = 960;
constexpr std::size_t bytesPerSample = 2;

// Flags byte, timestamp, and at least one byte of H.264.
constexpr std::size_t minimumCameraPayloadSize = 10;
// Leaves room for the frame's own overhead within the frame limit.
constexpr std::size_t maximumCameraPayloadSize = maximumFrameSize - 64;
// Bits 0 to 4 carry orientation; anything higher is not defined.
constexpr std::uint8_t cameraFlagsLimit = 0x20;

// The status sentence is cut to this many user-perceived characters.
constexpr std::size_t statusMessageCharacters = 512;

// 32 bytes from the secure generator. Throws WireError("Could not start a secure meeting
// connection.") when it fails.
Bytes randomNonce();

// A type-1 payload as a JSON object with a non-empty string "type"; other keys pass through.
// Throws WireError("Invalid meeting message.") for over 8,192 bytes or a wrong shape, and the JSON
// reader's own error for a syntax error.
nlohmann::json parseControl(ByteView data);

// The named key as a JSON boolean; throws WireError("Invalid meeting control.") when it is missing
// or of another type.
bool requireBoolean(const char* key, const nlohmann::json& dictionary);

struct AudioPayload {
  std::uint64_t timestamp = 0;  // microseconds
  ByteView pcm;                 // 16-bit little-endian samples, interleaved; a view into the input
};

// An 8-byte big-endian timestamp, then 1 to 960 frames of `channels` 16-bit samples. Throws
// WireError("Invalid meeting audio.").
AudioPayload parseAudio(ByteView payload, std::size_t channels);

struct CameraPayload {
  std::uint8_t flags = 0;
  std::uint64_t timestamp = 0;  // microseconds
  ByteView annexB;              // a view into the input
};

// Flags byte, 8-byte big-endian timestamp, H.264 Annex-B; 10 to 1,048,512 bytes, flags below 0x20.
// Throws WireError("Invalid camera frame.").
CameraPayload parseCamera(ByteView payload);

// {"type":"mediaStatus","sound":…,"microphone":…,"camera":…,"message":…} with the first 512
// characters of `message`. The cut falls between characters, never inside one, and ill-formed
// UTF-8 is replaced, so the object always serialises.
nlohmann::json statusMessage(std::string_view message, const MeetingMediaState& state);

}  // namespace tessavue::MeetingWire
