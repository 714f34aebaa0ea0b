/*
 * Runs one sound capture at a time by joining a platform stream to a receiver that turns its
 * buffers into packets. Audio flows from the stream into the receiver and out through onPCM, while
 * failures come back through the main queue. Each start draws a new generation, and work that
 * finds another generation in place leaves the state alone.
 */
#include "app/meeting/meeting_system_audio_capture.hpp"

#include <utility>

#include "app/session/wire_error.hpp"

namespace tessavue {
namespace {

constexpr const char* accessText =
    "Sharing computer sound needs PulseAudio or PipeWire with a default output.";
constexpr const char* microphoneSinkText =
    "Computer sound can\u2019t be shared while the sound output is the phone microphone.";

}  // namespace

std::shared_ptr<MeetingSystemAudioCapture> MeetingSystemAudioCapture::create(
    TaskQueue& mainQueue, AccessCheck accessGranted, CaptureFactory factory,
    MeetingAudioOutput::ConverterFactory converters) {
  return std::shared_ptr<MeetingSystemAudioCapture>(new MeetingSystemAudioCapture(
      mainQueue, std::move(accessGranted), std::move(factory), std::move(converters)));
}

MeetingSystemAudioCapture::MeetingSystemAudioCapture(
    TaskQueue& mainQueue, AccessCheck accessGranted, CaptureFactory factory,
    MeetingAudioOutput::ConverterFactory converters)
    : mainQueue(mainQueue),
      accessGranted(std::move(accessGranted)),
      factory(std::move(factory)),
      converters(std::move(converters)) {}

MeetingSystemAudioCapture::~MeetingSystemAudioCapture() {
  if (receiver) receiver->deactivate();
  if (stream) stream->stop();
  release(std::move(receiver));
}

void MeetingSystemAudioCapture::release(std::shared_ptr<MeetingAudioOutput> output) {
  // A buffer being handled holds the receiver strongly on the receiver's own thread. Waiting for
  // that work means the receiver is dropped here and not there (its queue cannot join its own
  // thread), and that no packet reaches onPCM once the capture has stopped.
  if (output) output->queue().sync([] {});
}

void MeetingSystemAudioCapture::start() {
  if (running || starting) return;
  if (!accessGranted || !accessGranted()) throw WireError::invalid(accessText);
  const Uuid startGeneration = Uuid::random();
  generation = startGeneration;
  starting = true;
  try {
    auto output = std::make_shared<MeetingAudioOutput>(converters);
    // The handler is copied here, so an onPCM assigned later takes effect only at the next start.
    output->onPCM = onPCM;
    std::weak_ptr<MeetingSystemAudioCapture> weak = weak_from_this();
    output->onFailure = [weak, startGeneration](const std::string& text) {
      if (auto self = weak.lock()) self->handleReceiverFailure(startGeneration, text);
    };
    // Stored before the stream exists, so that tearDown finds the receiver if the factory or the
    // stream's start throws.
    receiver = output;
    stream = factory ? factory() : nullptr;
    if (!stream) {
      throw SystemAudioError(SystemAudioError::Kind::unavailable, "no sound capture");
    }
    // The stream's callbacks hold the receiver weakly: a late buffer finds nothing to lock once
    // the receiver is gone, instead of keeping it alive.
    std::weak_ptr<MeetingAudioOutput> weakOutput = output;
    try {
      stream->start(
          [weakOutput](CapturedAudio audio) {
            if (auto receiving = weakOutput.lock()) receiving->receive(std::move(audio));
          },
          [weakOutput] {
            if (auto receiving = weakOutput.lock()) receiving->handleStop();
          });
    } catch (const SystemAudioError& error) {
      if (error.kind == SystemAudioError::Kind::refusedSink) {
        throw WireError::invalid(microphoneSinkText);
      }
      throw;
    }
    running = true;
    starting = false;
  } catch (...) {
    // If stop ran in the meantime it has already torn down and changed the generation; tearing
    // down again could hit a newer capture.
    if (generation == startGeneration) {
      tearDown();
      starting = false;
    }
    throw;
  }
}

void MeetingSystemAudioCapture::stop() {
  // A failure already posted for the old capture now finds a different generation and returns
  // without calling onFailure.
  generation = Uuid::random();
  starting = false;
  tearDown();
}

void MeetingSystemAudioCapture::tearDown() {
  running = false;
  if (receiver) receiver->deactivate();
  // Both members are emptied before the calls below, and the stream stops before release waits, so
  // the wait covers the buffers it delivered until then.
  auto remembered = std::move(stream);
  auto rememberedReceiver = std::move(receiver);
  receiver.reset();
  stream.reset();
  if (remembered) remembered->stop();
  release(std::move(rememberedReceiver));
}

void MeetingSystemAudioCapture::handleReceiverFailure(const Uuid& startGeneration,
                                                      const std::string& text) {
  std::weak_ptr<MeetingSystemAudioCapture> weak = weak_from_this();
  mainQueue.post([weak, startGeneration, text] {
    auto self = weak.lock();
    // The first failure replaces the generation, so a second one from the same capture ends here
    // and onFailure runs at most once per start.
    if (!self || self->generation != startGeneration) return;
    self->generation = Uuid::random();
    if (self->receiver) self->receiver->deactivate();
    auto rememberedReceiver = std::move(self->receiver);
    self->receiver.reset();
    // The stream ended by itself: released, not stopped again.
    self->stream.reset();
    release(std::move(rememberedReceiver));
    self->running = false;
    self->starting = false;
    // Called last, with both flags cleared, so that the handler may call start again at once.
    if (self->onFailure) self->onFailure(text);
  });
}

}  // namespace tessavue
