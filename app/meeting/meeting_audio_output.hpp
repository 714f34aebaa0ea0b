#pragma once

// Turns the captured desktop sound into the phone's packets: 20 ms of 48 kHz stereo signed 16-bit
// (960 frames, 3,840 bytes), each stamped with its first frame's presentation time in
// microseconds. Timestamps advance by exactly 20,000 per packet until the source restarts (first
// buffer, a new format, or a gap of more than half a frame), when the partial packet goes out
// under the old timing and a new time origin begins. One receiver serves one start of the
// capture.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/bytes.hpp"
#include "common/serial_queue.hpp"
#include "platform/system_audio_capture.hpp"

namespace tessavue {

class MeetingAudioOutput final : public std::enable_shared_from_this<MeetingAudioOutput> {
 public:
  using PCMHandler = std::function<void(Bytes packet, std::uint64_t timestamp)>;
  using FailureHandler = std::function<void(const std::string& text)>;
  using ConverterFactory = std::function<std::unique_ptr<AudioConverter>(const AudioFormat&)>;

  static constexpr double targetRate = 48000;
  static constexpr std::size_t frameBytes = 4;  // two channels of 16 bits
  static constexpr std::size_t packetFrames = 960;
  static constexpr std::size_t packetBytes = packetFrames * frameBytes;  // 3,840
  // A larger source buffer is ignored rather than converted: it would hold sound back.
  static constexpr std::int64_t maximumSourceFrames = 4800;
  static constexpr double minimumSourceRate = 8000;
  static constexpr double maximumSourceRate = 192000;
  static constexpr int maximumSourceChannels = 8;
  // Presentation times in microseconds must fit in 64 bits.
  static constexpr double maximumEndTime = 18'446'744'073'709.55;

  explicit MeetingAudioOutput(ConverterFactory factory = makeAudioConverter);

  // Set before the capture starts; both are called on `queue`, onFailure possibly elsewhere.
  PCMHandler onPCM;
  FailureHandler onFailure;

  // Hands a buffer from the capture's thread to `queue`.
  void receive(CapturedAudio audio);
  // One buffer: on `queue` (tests call it directly, which is the same as long as nothing else
  // runs on the queue).
  void handleAudio(const CapturedAudio& audio);
  // The capture stopped by itself; any thread.
  void handleStop();
  // Once inactive the receiver emits nothing and keeps no pending audio; never active again.
  void deactivate();
  bool isActive();

  SerialQueue& queue() { return serialQueue; }

 private:
  void flushPending();
  void emit(Bytes packet);
  std::uint64_t nextTimestamp() const;

  ConverterFactory factory;
  std::mutex lock;  // guards `active`
  bool active = true;

  // Touched only on the queue.
  std::unique_ptr<AudioConverter> converter;
  std::optional<AudioFormat> previousFormat;
  Bytes pending;
  std::optional<double> nextSourceTime;
  std::uint64_t outputOrigin = 0;
  std::uint64_t emittedFrames = 0;

  SerialQueue serialQueue{"app.tessavue.meeting.systemaudio"};
};

}  // namespace tessavue
