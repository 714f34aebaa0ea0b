/*
 * Runs each phone session under a generation number and each device request under a revision
 * number, so that late callbacks can be told from current ones and dropped. start() wires the
 * media session's callbacks; the listening, requested-state and closed reports hop to the main
 * queue and come back carrying the generation they were made under. A requested state passes from
 * apply() through the operation chain to runApply() and finishApply(), which publishes the outcome
 * and reports it to the phone. Camera frames and packets take the other path, through the mailbox
 * to deliver(). A device that fails there is cleared from the desired state and applied again.
 */
#include "app/meeting/vela_meeting_coordinator.hpp"

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace tessavue {

namespace {

// The phone's media keys come from this; 32 bytes as the media protocol expects.
constexpr std::size_t meetingSecretLength = 32;
// Packets waiting for the main thread; older ones are dropped so delay stays bounded.
constexpr std::size_t mailboxAudioLimit = 5;

// Puts one space between sentences, so "A." and "B." become "A. B."; an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& texts) {
  std::string result;
  for (const auto& text : texts) {
    if (!result.empty()) result += ' ';
    result += text;
  }
  return result;
}

}  // namespace

// One step of the chain of device operations: each waits for the one before it, so starts and
// stops of the sound capture happen in the order they were asked for.
class VelaMeetingCoordinator::Operation {
 public:
  explicit Operation(MainQueue& mainQueue) : mainQueue(mainQueue) {}

  // A finished operation still posts the continuation instead of calling it, so next does not run
  // inside the caller's own stack in either case.
  void whenFinished(std::function<void()> next) {
    if (finished) {
      mainQueue.post(std::move(next));
    } else {
      waiters.push_back(std::move(next));
    }
  }
  // Repeated calls are ignored, so a completion reported twice cannot begin the following
  // operation twice.
  void finish() {
    if (finished) return;
    finished = true;
    for (auto& waiter : waiters) mainQueue.post(std::move(waiter));
    waiters.clear();
  }

 private:
  // The queue must outlive each operation, including one kept alive by a completion callback that
  // a port still holds.
  MainQueue& mainQueue;
  bool finished = false;
  std::vector<std::function<void()>> waiters;
};

// Hands camera frames and microphone packets from the media queue to the main thread: the newest
// frame only and the newest five packets, with at most one drain pending.
class VelaMeetingCoordinator::Mailbox : public std::enable_shared_from_this<Mailbox> {
 public:
  using Packets = std::vector<std::pair<Bytes, std::uint64_t>>;
  using Deliver = std::function<void(MeetingCameraFrame, std::uint64_t, Packets)>;

  Mailbox(MainQueue& mainQueue, Deliver deliver)
      : mainQueue(mainQueue), deliver(std::move(deliver)) {}

  // Overwrites a frame that has not been drained yet. Frame and timestamp change under one lock,
  // so a drain cannot pair a new frame with an old time.
  void postCamera(MeetingCameraFrame frame, std::uint64_t timestamp) {
    bool schedule = false;
    {
      std::lock_guard guard(lock);
      camera = std::move(frame);
      cameraTimestamp = timestamp;
      schedule = markScheduled();
    }
    // Posted after the guard is released, so the mailbox lock is not held while calling into the
    // main queue.
    if (schedule) scheduleDrain();
  }

  void postAudio(Bytes packet, std::uint64_t timestamp) {
    bool schedule = false;
    {
      std::lock_guard guard(lock);
      // With packets 1 to 5 waiting, a sixth is appended and packet 1 erased, leaving 2 to 6 in
      // their order of arrival.
      audio.emplace_back(std::move(packet), timestamp);
      while (audio.size() > mailboxAudioLimit) audio.erase(audio.begin());
      schedule = markScheduled();
    }
    if (schedule) scheduleDrain();
  }

  // Leaves the scheduled flag alone: a drain already posted still runs and delivers an empty frame
  // and no packets, which the coordinator's deliver() passes over.
  void dropPending() {
    std::lock_guard guard(lock);
    camera.reset();
    audio.clear();
  }

 private:
  // The caller must hold the lock. True goes to the one post that finds no drain pending, and that
  // caller has to schedule it.
  bool markScheduled() {
    if (scheduled) return false;
    scheduled = true;
    return true;
  }

  void scheduleDrain() {
    // The weak pointer lets reset() release the mailbox while a drain is queued; the drain then
    // does nothing.
    mainQueue.post([weak = weak_from_this()] {
      if (auto mailbox = weak.lock()) mailbox->drain();
    });
  }

  // Takes everything and clears the flag in one locked section, so a post that comes just after it
  // schedules a new drain instead of waiting for one that has passed.
  void drain() {
    MeetingCameraFrame frame;
    std::uint64_t timestamp = 0;
    Packets packets;
    {
      std::lock_guard guard(lock);
      frame = std::move(camera);
      // The explicit reset, like the clear below, leaves the member empty whatever the move left
      // behind.
      camera.reset();
      timestamp = cameraTimestamp;
      packets = std::move(audio);
      audio.clear();
      scheduled = false;
    }
    // Must run without the lock: a failing device leads from here through disableDevice() and
    // apply() to dropPending(), which takes the same non-recursive mutex.
    deliver(std::move(frame), timestamp, std::move(packets));
  }

  MainQueue& mainQueue;
  const Deliver deliver;
  std::mutex lock;
  MeetingCameraFrame camera;
  std::uint64_t cameraTimestamp = 0;
  Packets audio;
  bool scheduled = false;
};

VelaMeetingCoordinator::VelaMeetingCoordinator(Dependencies dependencies)
    : mainQueue(dependencies.mainQueue),
      devicePort(std::move(dependencies.devices)),
      soundPort(std::move(dependencies.audio)),
      makeMedia(std::move(dependencies.makeMedia)),
      random(std::move(dependencies.random)) {
  // A source returns false when it fails; start() then refuses to open a session.
  if (!random) random = [](std::span<std::uint8_t> out) { return crypto::secureRandom(out); };
  // The devices look their components up once on creation.
  devicePort->refresh();
  // Written directly, not through publish(), as no onChange can be set during construction.
  copyDeviceState(published);
}

// The ports' handlers are cleared before the members go. self is declared last and so destroyed
// first, which means callbacks that fire while the ports are torn down find their weak pointer
// expired.
VelaMeetingCoordinator::~VelaMeetingCoordinator() {
  if (mailbox) mailbox->dropPending();
  if (media) media->stop();
  soundPort->onPCM = nullptr;
  soundPort->onFailure = nullptr;
}

// Compares the whole state before and after, so a change that writes the same values stays silent.
// onChange runs synchronously and already sees the new values.
void VelaMeetingCoordinator::publish(const std::function<void(Published&)>& change) {
  Published before = published;
  change(published);
  if (published != before && onChange) onChange();
}

// Reads what the devices last found; callers that need a new lookup call refresh() on the port
// first.
void VelaMeetingCoordinator::copyDeviceState(Published& state) {
  state.cameraAvailable = devicePort->cameraAvailable();
  state.microphoneAvailable = devicePort->microphoneAvailable();
  state.deviceStatus = devicePort->status();
}

// The body must call finished on every path, since an operation that stays unfinished holds back
// all those queued after it.
void VelaMeetingCoordinator::queueOperation(
    std::function<void(std::function<void()> finished)> body) {
  auto previous = operation;
  auto current = std::make_shared<Operation>(mainQueue);
  // The member holds the newest operation, the tail of the chain. For A, B and C queued in turn, B
  // waits for A and C for B.
  operation = current;
  // Like a task, the operation begins on a later turn of the main queue, after its predecessor.
  auto begin = [current, body = std::move(body)] { body([current] { current->finish(); }); };
  if (previous) {
    previous->whenFinished(std::move(begin));
  } else {
    mainQueue.post(std::move(begin));
  }
}

// The session number is copied after reset(), which replaces the generation; a copy taken earlier
// would make each callback of the new session look stale.
void VelaMeetingCoordinator::start(OfferHandler offer) {
  reset();
  const Uuid session = generation;

  Bytes secretBytes(meetingSecretLength);
  if (!random(secretBytes)) {
    // A failed source may have filled part of the buffer, so it is wiped before it is released.
    crypto::cleanse(secretBytes);
    // Comes after reset(), whose idle message this replaces; no media session exists at this
    // point.
    publish([](Published& state) { state.message = meetingInsecureMessage; });
    return;
  }
  crypto::SecretBytes secret(std::move(secretBytes));

  media = std::shared_ptr<MeetingMediaSession>(makeMedia(secret));
  // Points to the holder of the coordinator's address, which dies with the coordinator. Locking it
  // on the main queue tells a queued callback whether the object still exists.
  std::weak_ptr<VelaMeetingCoordinator*> weakSelf = self;
  mailbox = std::make_shared<Mailbox>(
      mainQueue, [weakSelf, session](MeetingCameraFrame frame, std::uint64_t timestamp,
                                     Mailbox::Packets packets) {
        if (auto coordinator = weakSelf.lock()) {
          (*coordinator)->deliver(session, std::move(frame), std::move(packets), timestamp);
        }
      });

  std::weak_ptr<Mailbox> weakMailbox = mailbox;
  MainQueue* queue = &mainQueue;
  MeetingMediaSession::Callbacks callbacks;
  // The secret is copied into this callback because the offer needs it along with the port, and
  // the port is known once the session listens.
  callbacks.onListening = [queue, weakSelf, session, offer = std::move(offer),
                           secret](std::uint16_t port) {
    queue->post([weakSelf, session, offer, secret, port] {
      if (auto coordinator = weakSelf.lock()) {
        (*coordinator)->offerMedia(session, port, offer, secret);
      }
    });
  };
  callbacks.onRequestedState = [queue, weakSelf, session](MeetingMediaState requested) {
    queue->post([weakSelf, session, requested] {
      if (auto coordinator = weakSelf.lock()) {
        (*coordinator)->applyRequestedState(session, requested);
      }
    });
  };
  // Goes to the mailbox and not to the queue, so a burst of frames cannot pile up main-queue work.
  // After reset() the weak pointer is empty and late frames are dropped.
  callbacks.onCamera = [weakMailbox](MeetingCameraFrame frame, std::uint64_t timestamp) {
    if (auto box = weakMailbox.lock()) box->postCamera(std::move(frame), timestamp);
  };
  callbacks.onMicrophone = [weakMailbox](Bytes packet, std::uint64_t timestamp) {
    if (auto box = weakMailbox.lock()) box->postAudio(std::move(packet), timestamp);
  };
  callbacks.onClosed = [queue, weakSelf, session](std::string reason) {
    queue->post([weakSelf, session, reason = std::move(reason)] {
      if (auto coordinator = weakSelf.lock()) (*coordinator)->closeMedia(session, reason);
    });
  };
  // Installed before media->start() below, so that the first event already finds its handler.
  media->setCallbacks(std::move(callbacks));

  std::weak_ptr<MeetingMediaSession> weakMedia = media;
  // Captured sound goes straight to the session on the port's calling thread, without a main-queue
  // hop. The weak pointer keeps the port from holding a stopped session alive.
  soundPort->onPCM = [weakMedia](Bytes packet, std::uint64_t timestamp) {
    if (auto host = weakMedia.lock()) host->submitAudio(std::move(packet), timestamp);
  };
  // There is no hop here: the handler changes published state directly, so the port has to call it
  // on the main thread.
  soundPort->onFailure = [weakSelf, session](std::string text) {
    if (auto coordinator = weakSelf.lock()) {
      if ((*coordinator)->generation == session) (*coordinator)->handleSoundFailure(text);
    }
  };

  // Availability is brought up to date before the session starts and the phone can ask for
  // devices.
  refreshDevices();
  media->start();
}

// The new generation disowns callbacks of the old session, and the new revision disowns apply
// steps still queued or waiting for sound.
void VelaMeetingCoordinator::reset() {
  generation = Uuid::random();
  ++revision;
  desired = {};
  publish([](Published& state) {
    state.soundEnabled = false;
    state.microphoneEnabled = false;
    state.cameraEnabled = false;
  });
  // The mailbox goes before the session stops, so frames that arrive during the stop have nowhere
  // to go.
  if (mailbox) {
    mailbox->dropPending();
    mailbox.reset();
  }
  if (media) {
    // Its closing report arrives under the old generation and is ignored.
    auto stopping = std::move(media);
    media.reset();
    // The member is already null here, so whatever runs during stop() sees no session.
    stopping->stop();
  }
  devicePort->stopAll();

  std::weak_ptr<VelaMeetingCoordinator*> weakSelf = self;
  // Stopping sound waits its turn because an earlier start may still be under way. It has no
  // generation check: a session started right after the reset queues its own sound work behind
  // this stop.
  queueOperation([weakSelf](std::function<void()> finished) {
    auto coordinator = weakSelf.lock();
    if (!coordinator) return finished();
    (*coordinator)->soundPort->stop(std::move(finished));
  });
  publish([](Published& state) { state.message = meetingIdleMessage; });
}

// Switching off takes effect at once, except for the sound capture, whose stop is queued. Starting
// anything waits for the chain.
void VelaMeetingCoordinator::apply(MeetingMediaState state) {
  // Kept so that devicesChanged() can apply the same wish again when a component appears later.
  desired = state;
  ++revision;
  const Uuid forGeneration = generation;
  const int forRevision = revision;

  if (!state.camera) {
    publish([](Published& published) { published.cameraEnabled = false; });
    devicePort->stopCamera();
  }
  if (!state.microphone) {
    publish([](Published& published) { published.microphoneEnabled = false; });
    devicePort->stopMicrophone();
  }
  if (!state.sound) publish([](Published& published) { published.soundEnabled = false; });
  // Drops both kinds even if just one device is off; what is lost from the other is at most one
  // frame or five packets.
  if (!state.camera || !state.microphone) {
    if (mailbox) mailbox->dropPending();
  }
  if (!state.camera && !state.microphone) devicePort->stopAll();

  std::weak_ptr<VelaMeetingCoordinator*> weakSelf = self;
  queueOperation([weakSelf, forGeneration, forRevision, state](std::function<void()> finished) {
    auto coordinator = weakSelf.lock();
    if (!coordinator) return finished();
    (*coordinator)->runApply(forGeneration, forRevision, state, std::move(finished));
  });
}

// Skips work that a newer request has overtaken. If revisions 7, 8 and 9 are all queued before 7
// begins, 7 and 8 finish at once and 9 alone touches the devices.
void VelaMeetingCoordinator::runApply(const Uuid& forGeneration, int forRevision,
                                      MeetingMediaState state, std::function<void()> finished) {
  if (generation != forGeneration || revision != forRevision || !media) return finished();

  devicePort->refresh();
  publish([this](Published& published) { copyDeviceState(published); });

  std::vector<std::string> failures;
  // Turns an exception into a sentence and a false result, so a camera that cannot start does not
  // keep the microphone or the sound from starting.
  const auto tryStart = [&failures](const std::function<void()>& startDevice) {
    try {
      startDevice();
      return true;
    } catch (const std::exception& error) {
      failures.emplace_back(error.what());
      return false;
    }
  };
  // A device that was not asked for gives false without being started and adds no failure.
  const bool cameraOK = state.camera && tryStart([this] { devicePort->startCamera(); });
  const bool microphoneOK = state.microphone && tryStart([this] { devicePort->startMicrophone(); });

  std::weak_ptr<VelaMeetingCoordinator*> weakSelf = self;
  // Sound comes last because its result arrives through a callback. Both branches end in
  // finishApply() and then finished(), and finished() is called even if the coordinator is gone.
  if (state.sound) {
    soundPort->start([weakSelf, forGeneration, forRevision, state, cameraOK, microphoneOK, failures,
                      finished](std::optional<std::string> error) mutable {
      if (error) failures.push_back(std::move(*error));
      if (auto coordinator = weakSelf.lock()) {
        (*coordinator)
            ->finishApply(forGeneration, forRevision, state, cameraOK, microphoneOK,
                          std::move(failures));
      }
      finished();
    });
  } else {
    soundPort->stop([weakSelf, forGeneration, forRevision, state, cameraOK, microphoneOK, failures,
                     finished]() mutable {
      if (auto coordinator = weakSelf.lock()) {
        (*coordinator)
            ->finishApply(forGeneration, forRevision, state, cameraOK, microphoneOK,
                          std::move(failures));
      }
      finished();
    });
  }
}

void VelaMeetingCoordinator::finishApply(const Uuid& forGeneration, int forRevision,
                                         MeetingMediaState state, bool cameraOK, bool microphoneOK,
                                         std::vector<std::string> failures) {
  // Checked a second time, because a reset or a newer request may have come in while the sound was
  // starting or stopping.
  if (generation != forGeneration || revision != forRevision) return;
  publish([&](Published& published) {
    // Asks the port as well as the request, so a start that failed is published as off.
    published.soundEnabled = state.sound && soundPort->isRunning();
    published.cameraEnabled = cameraOK;
    published.microphoneEnabled = microphoneOK;
    // Failures take precedence over the active message: with sound running and the camera refused,
    // the user reads the camera's sentence.
    if (!failures.empty()) {
      published.message = joined(failures);
    } else if (published.soundEnabled || published.cameraEnabled || published.microphoneEnabled) {
      published.message = meetingActiveMessage;
    } else {
      published.message = meetingAllOffMessage;
    }
  });
  if (media) {
    // The phone gets the state that was reached, not the one it asked for. The three flags are
    // positional: sound, microphone, camera.
    media->updateStatus(
        {published.soundEnabled, published.microphoneEnabled, published.cameraEnabled},
        published.message);
  }
}

void VelaMeetingCoordinator::refreshDevices() {
  devicePort->refresh();
  devicesChanged();
}

void VelaMeetingCoordinator::devicesChanged() {
  // Compared before publish(), which overwrites the old values.
  const bool differed = published.cameraAvailable != devicePort->cameraAvailable() ||
                        published.microphoneAvailable != devicePort->microphoneAvailable();
  publish([this](Published& state) { copyDeviceState(state); });
  // A failed start leaves the wish in desired, so a camera the phone asked for while it was
  // missing is started once it becomes available. Without a session there is nothing to apply.
  if (differed && media) apply(desired);
}

void VelaMeetingCoordinator::activateCamera() {
  devicePort->activateCameraExtension();
  refreshDevices();
}

void VelaMeetingCoordinator::offerMedia(const Uuid& forGeneration, std::uint16_t port,
                                        const OfferHandler& offer,
                                        const crypto::SecretBytes& secret) {
  // A listening report can still be queued when reset() ends its session; its port must not be
  // offered any more.
  if (generation != forGeneration || !offer) return;
  offer(port, secret);
}

void VelaMeetingCoordinator::applyRequestedState(const Uuid& forGeneration,
                                                 MeetingMediaState state) {
  if (generation == forGeneration) apply(state);
}

void VelaMeetingCoordinator::closeMedia(const Uuid& forGeneration, const std::string& reason) {
  if (generation != forGeneration) return;
  // reset() writes the idle message, so the reason has to be published after it. The new
  // generation also makes a second closing report for this session a no-op.
  reset();
  publish([&reason](Published& state) {
    state.message = reason.empty() ? std::string(meetingDisconnectedMessage) : reason;
  });
}

// Gated by the published state, not the desired one, so nothing is sent to a device until
// finishApply() has reported it as started.
void VelaMeetingCoordinator::deliver(const Uuid& forGeneration, MeetingCameraFrame frame,
                                     std::vector<std::pair<Bytes, std::uint64_t>> packets,
                                     std::uint64_t frameTimestamp) {
  if (generation != forGeneration) return;
  if (published.cameraEnabled && frame) {
    // False means the device can no longer be used, and it is switched off. Packets from the same
    // drain still reach the microphone.
    if (!devicePort->sendCamera(frame, frameTimestamp)) disableDevice(Device::camera);
  }
  if (published.microphoneEnabled) {
    for (const auto& [packet, timestamp] : packets) {
      if (!devicePort->writeMicrophone(packet, timestamp)) {
        disableDevice(Device::microphone);
        // The rest of the batch is given up, since the microphone has just been stopped.
        break;
      }
    }
  }
}

// The wish is cleared along with the device; otherwise the apply() below would start the failed
// device again.
void VelaMeetingCoordinator::disableDevice(Device device) {
  if (device == Device::camera) {
    publish([](Published& state) { state.cameraEnabled = false; });
    desired.camera = false;
    devicePort->stopCamera();
  } else {
    publish([](Published& state) { state.microphoneEnabled = false; });
    desired.microphone = false;
    devicePort->stopMicrophone();
  }
  // Read before apply(), whose queued step refreshes the devices and may replace this text.
  const std::string text = devicePort->status();
  publish([&text](Published& state) {
    state.deviceStatus = text;
    state.message = text;
  });
  apply(desired);
  if (media) {
    // Tells the phone now; finishApply() reports again after the queued step has run.
    media->updateStatus(
        {published.soundEnabled, published.microphoneEnabled, published.cameraEnabled},
        published.message);
  }
}

void VelaMeetingCoordinator::handleSoundFailure(const std::string& text) {
  publish([](Published& state) { state.soundEnabled = false; });
  desired.sound = false;
  // Applying with sound off queues the port's stop, which cleans up after the failure behind any
  // operation still running.
  apply(desired);
  publish([&text](Published& state) { state.message = text; });
  if (media) {
    media->updateStatus({false, published.microphoneEnabled, published.cameraEnabled}, text);
  }
}

}  // namespace tessavue
