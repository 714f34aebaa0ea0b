#pragma once

// What media-harness plugs into its media host: the camera decoder, and where it takes the
// desktop's sound from while the phone is granted sound, as the meeting coordinator does.

#include <cstdint>
#include <functional>
#include <memory>

#include "app/meeting/meeting_camera_decoding.hpp"
#include "common/bytes.hpp"

namespace tessavue::testing {

class HarnessSoundSource {
 public:
  // One packet of 48 kHz stereo 16-bit sound and its timestamp in microseconds; any thread.
  using Deliver = std::function<void(Bytes pcm, std::uint64_t timestamp)>;
  virtual ~HarnessSoundSource() = default;
  virtual void start(Deliver deliver) = 0;
  virtual void stop() = 0;
};

// The desktop's own sound (the default sink's monitor), through MeetingSystemAudioCapture.
std::unique_ptr<HarnessSoundSource> makeSystemSoundSource();

// The camera decoder the harness's host owns.
std::unique_ptr<MeetingCameraDecoding> makeHarnessCameraDecoder();

}  // namespace tessavue::testing
