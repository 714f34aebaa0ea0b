/*
 * Moves captured sound from the capture's thread to a serial queue, where each buffer is checked,
 * trimmed of overlap, converted and cut into packets. Timestamps come from the number of frames
 * emitted since an origin, not from each buffer's own time. Only the active flag is shared between
 * threads; it is checked again between packets, so deactivation takes effect in the middle of a
 * buffer.
 */
#include "app/meeting/meeting_audio_output.hpp"

#include <cmath>
#include <utility>

namespace tessavue {
namespace {

constexpr const char* stoppedText =
    "Computer sound sharing stopped. Check that the sound server is running.";
constexpr std::uint64_t microsecondsPerSecond = 1'000'000;
constexpr std::uint64_t outputRate = 48'000;
// Converted frames beyond the exact ratio: the resampler may release what it held back.
constexpr std::int64_t converterSlack = 32;

}  // namespace

MeetingAudioOutput::MeetingAudioOutput(ConverterFactory factory) : factory(std::move(factory)) {}

void MeetingAudioOutput::receive(CapturedAudio audio) {
  // A weak reference, so queued buffers don't keep the receiver alive.
  std::weak_ptr<MeetingAudioOutput> weak = weak_from_this();
  serialQueue.post([weak, audio = std::move(audio)] {
    if (auto self = weak.lock()) self->handleAudio(audio);
  });
}

bool MeetingAudioOutput::isActive() {
  std::lock_guard guard(lock);
  return active;
}

void MeetingAudioOutput::deactivate() {
  std::lock_guard guard(lock);
  active = false;
}

void MeetingAudioOutput::handleStop() {
  {
    // The lock is released before onFailure runs, so the handler may call isActive or deactivate.
    // Only the first stop of a still active receiver is reported.
    std::lock_guard guard(lock);
    if (!active) return;
    active = false;
  }
  if (onFailure) onFailure(stoppedText);
}

void MeetingAudioOutput::handleAudio(const CapturedAudio& audio) {
  if (!isActive()) return;

  const AudioFormat& format = audio.format;
  const double rate = format.sampleRate;
  const double time = audio.presentationTime;
  if (audio.frames < 1 || audio.frames > maximumSourceFrames || !std::isfinite(rate) ||
      rate < minimumSourceRate || rate > maximumSourceRate || format.channels < 1 ||
      format.channels > maximumSourceChannels || !std::isfinite(time) || time < 0 ||
      audio.samples.size() < static_cast<std::size_t>(audio.frames) * format.bytesPerFrame()) {
    return;
  }
  const double end = time + static_cast<double>(audio.frames) / rate;
  if (!std::isfinite(end) || end >= maximumEndTime) return;

  bool restart = false;
  std::int64_t skip = 0;
  if (!previousFormat || format != *previousFormat) {
    restart = true;
  } else if (nextSourceTime) {
    // Measured in source frames. At 48 kHz, a buffer of 480 frames that starts 5 ms early has a
    // gap of -240: its first 240 frames are skipped and the other 240 converted. Up to half a
    // frame either way counts as continuous.
    const double gap = (time - *nextSourceTime) * rate;
    if (gap > 0.5) {
      restart = true;
    } else if (gap < -0.5) {
      const double overlap = -gap;
      if (overlap >= static_cast<double>(audio.frames) - 0.5) return;  // entirely old
      skip = std::min(static_cast<std::int64_t>(std::round(overlap)), audio.frames);
    }
  }
  const std::int64_t frames = audio.frames - skip;
  if (frames < 1) return;
  const ByteView input = ByteView(audio.samples)
                             .subspan(static_cast<std::size_t>(skip) * format.bytesPerFrame(),
                                      static_cast<std::size_t>(frames) * format.bytesPerFrame());

  if (restart) {
    // Must come before the origin and count change, because the leftover frames are stamped with
    // the old ones. This packet may be shorter than packetBytes.
    flushPending();
    converter = factory ? factory(format) : nullptr;
    previousFormat = format;
    outputOrigin = static_cast<std::uint64_t>(time * static_cast<double>(microsecondsPerSecond));
    emittedFrames = 0;
  }
  if (!converter) return;

  // For 441 frames at 44.1 kHz this gives 480 + 32 = 512.
  const auto capacity =
      static_cast<std::int64_t>(std::ceil(static_cast<double>(frames) * targetRate / rate)) +
      converterSlack;
  auto converted = converter->convert(input, frames, capacity);
  if (!converted) return;
  // Moved on even when the converter returns no frames yet, since it has taken the input;
  // otherwise the next buffer would look like a gap.
  nextSourceTime = end;
  if (converted->empty()) return;
  pending.insert(pending.end(), converted->begin(), converted->end());

  while (pending.size() >= packetBytes && isActive()) {
    Bytes packet(pending.begin(), pending.begin() + packetBytes);
    pending.erase(pending.begin(), pending.begin() + packetBytes);
    emit(std::move(packet));
  }
  if (!isActive()) pending.clear();
}

std::uint64_t MeetingAudioOutput::nextTimestamp() const {
  // In two parts so that the product never overflows however long the stream runs.
  const std::uint64_t e = emittedFrames;
  // With 48,960 frames emitted: 1,000,000 for the whole second plus 20,000 for the remaining 960
  // frames.
  return outputOrigin + (e / outputRate) * microsecondsPerSecond +
         ((e % outputRate) * microsecondsPerSecond) / outputRate;
}

void MeetingAudioOutput::emit(Bytes packet) {
  // Read before the count advances, so the stamp belongs to the packet's first frame.
  const std::uint64_t timestamp = nextTimestamp();
  emittedFrames += packet.size() / frameBytes;
  if (onPCM) onPCM(std::move(packet), timestamp);
}

void MeetingAudioOutput::flushPending() {
  if (pending.empty()) return;
  Bytes rest = std::move(pending);
  pending.clear();
  if (isActive()) emit(std::move(rest));
}

}  // namespace tessavue
