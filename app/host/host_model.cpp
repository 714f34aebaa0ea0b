#include "app/host/host_model.hpp"

#include <QDateTime>
#include <QVariantMap>

#include <exception>
#include <string_view>
#include <utility>

#include "app/host/host_model_address.hpp"
#include "common/date.hpp"

namespace tessavue {

namespace {

// Given when a failed key store request carries no text of its own.
constexpr const char* savedDeviceAccessFailed =
    "Couldn’t restore access to remembered devices. Try again.";

// No text becomes an invalid QVariant, which stays distinct from an empty string.
QVariant optionalText(const std::optional<std::string>& text) {
  if (!text) return {};
  return QString::fromStdString(*text);
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

template <typename Handler>
auto HostModel::onMain(Handler handler) {
  // The queue is captured by pointer and must outlive the returned callback. Arguments are stored
  // by value, because references could be dead by the time the task runs, and the model is looked
  // up only then, so a report queued before destruction is dropped.
  return [queue = &mainQueue, weak = std::weak_ptr<HostModel*>(self),
          handler]<typename... Args>(Args&&... args) {
    queue->post([weak, handler, ... values = std::decay_t<Args>(std::forward<Args>(args))] {
      if (auto model = weak.lock()) std::invoke(handler, **model, values...);
    });
  };
}

// Sets the field before the signal, so a slot that reads the property sees the new value; an equal
// value emits nothing. A directly connected slot runs inside this call, before the caller's next
// assignment.
template <typename Value>
void HostModel::assign(Value& field, Value value, void (HostModel::*changed)()) {
  if (field == value) return;
  field = std::move(value);
  emit(this->*changed)();
}

HostModel::HostModel(std::unique_ptr<HostServices> services, MainQueue& mainQueue, QObject* parent)
    : QObject(parent),
      services(std::move(services)),
      mainQueue(mainQueue),
      self(std::make_shared<HostModel*>(this)) {
  // The published defaults are the members' initial values; the services follow in their order.
  captureService = this->services->makeCapture();
  meetingService = this->services->makeMeeting();
  loginItem = this->services->makeLaunchAtLogin();
  input = this->services->makeInput();
  host = this->services->makeHost(onMain(&HostModel::handleAccessRequired));

  address = currentLocalAddress();

  SessionHostCallbacks callbacks;
  callbacks.onListening = onMain(&HostModel::handleListening);
  callbacks.onPairing = onMain(&HostModel::handlePairing);
  callbacks.onApproved = onMain(&HostModel::handleApproved);
  callbacks.onResuming = onMain(&HostModel::handleResuming);
  callbacks.onTrustedDevicesChanged = onMain(&HostModel::handleTrustedDevices);
  callbacks.onTrustError = onMain(&HostModel::handleTrustError);
  callbacks.onTrustStoreRead = onMain(&HostModel::handleTrustStoreRead);
  callbacks.onCommand = onMain(&HostModel::handleCommand);
  callbacks.onMediaReady = onMain(&HostModel::handleMediaReady);
  callbacks.onClosed = onMain(&HostModel::handleClosed);
  host->setCallbacks(std::move(callbacks));

  // Capture delivers on the main thread already; only the model's lifetime needs checking.
  captureService->setOnJPEG([weak = std::weak_ptr<HostModel*>(self)](Bytes jpeg) {
    if (auto model = weak.lock()) (*model)->forwardVideoFrame(std::move(jpeg));
  });

  // The first check runs one interval after start, not at start.
  permissionTimer = mainQueue.every(permissionPollSeconds, [this, weak = std::weak_ptr(self)] {
    if (!weak.lock()) return;
    this->mainQueue.post([weak] {
      if (auto model = weak.lock()) (*model)->refreshPermissions();
    });
  });

  host->refreshTrustedDevices();

  // Hosting starts once the model is built and the window exists, never inside the constructor.
  mainQueue.post([weak = std::weak_ptr(self)] {
    if (auto model = weak.lock()) (*model)->finishLaunch();
  });
}

HostModel::~HostModel() {
  // Nothing queued or reported from here on reaches the model.
  self.reset();
  // Torn down in the reverse of the order of creation; services goes last because it made the
  // others.
  permissionTimer.reset();
  lifecycleService.reset();
  host.reset();
  input.reset();
  loginItem.reset();
  meetingService.reset();
  captureService.reset();
  services.reset();
}

bool HostModel::screenRecordingGranted() const { return services->permissions().screenRecording(); }

bool HostModel::accessibilityGranted() const { return services->permissions().accessibility(); }

QString HostModel::statusProperty() const { return QString::fromStdString(statusText); }

QString HostModel::localAddressProperty() const { return QString::fromStdString(address); }

QVariant HostModel::deviceNameProperty() const { return optionalText(phoneName); }

QVariant HostModel::pairingCodeProperty() const { return optionalText(code); }

QVariant HostModel::lastErrorProperty() const { return optionalText(errorText); }

QVariantList HostModel::trustedDevicesProperty() const {
  QVariantList list;
  for (const auto& device : devices) {
    QVariantMap item;
    // Built with an explicit length, so zero bytes in the id survive; forgetDevice turns the same
    // bytes back into an id.
    item["id"] = QByteArray(reinterpret_cast<const char*>(device.id.data()),
                            static_cast<qsizetype>(device.id.size()));
    item["name"] = QString::fromStdString(device.name);
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(device.createdAt.time_since_epoch());
    item["createdAt"] = QDateTime::fromMSecsSinceEpoch(since.count());
    list.push_back(item);
  }
  return list;
}

// Made on first use. stopAction calls this method again, so makeLifecycle must return before it
// runs an action; otherwise the member would still be empty and a second lifecycle would be made.
HostingLifecyclePort& HostModel::lifecycle() {
  if (!lifecycleService) {
    auto weak = std::weak_ptr(self);
    lifecycleService = services->makeLifecycle(
        mainQueue,
        [weak] {
          if (auto model = weak.lock()) (*model)->startAction();
        },
        [weak] {
          if (auto model = weak.lock()) (*model)->stopAction();
        });
  }
  return *lifecycleService;
}

// False after a stop and during sleep. The handlers that test it first drop reports still queued
// from before.
bool HostModel::hostingIsLive() {
  auto& hostingLifecycle = lifecycle();
  return hostingLifecycle.wantsHosting() && !hostingLifecycle.isSleeping();
}

// MARK: Errors

void HostModel::setLastError(ErrorSource source, std::string text) {
  // The source changes even when the text stays the same, so the error belongs to whoever reported
  // it last and only that source can clear it.
  errorSource = source;
  assign(errorText, std::optional<std::string>(std::move(text)), &HostModel::lastErrorChanged);
}

void HostModel::clearLastError(ErrorSource source) {
  // A listener that recovers must not wipe out a capture failure, so an error of another source
  // stays.
  if (!errorText || errorSource != source) return;
  errorSource.reset();
  assign(errorText, std::optional<std::string>(), &HostModel::lastErrorChanged);
}

// MARK: Service callbacks

void HostModel::handleListening(bool isListening, const std::optional<std::string>& error) {
  // A late failure must not schedule a retry or overwrite the status after hosting was stopped or
  // paused.
  if (!hostingIsLive()) return;
  assign(listening, isListening, &HostModel::isListeningChanged);
  // An error schedules a retry and a working listener cancels it. Not listening without an error
  // only lowers the flag and leaves the status and any retry alone.
  if (error) {
    setLastError(ErrorSource::listener, *error);
    assign(statusText, std::string(hostStatus::waitingForNetwork), &HostModel::statusChanged);
    lifecycle().scheduleRetry();
  } else if (isListening) {
    lifecycle().cancelRetry();
    clearLastError(ErrorSource::listener);
    assign(statusText, std::string(hostStatus::waitingForPhone), &HostModel::statusChanged);
  }
}

void HostModel::handlePairing(const Uuid& id, const std::string& name,
                              const std::string& pairingCode, bool confirmed) {
  if (!hostingIsLive()) return;
  // Taken over without comparing it to the previous id: the newest pairing is the one the model
  // follows, and later callbacks for the older id no longer match.
  session = id;
  assign(phoneName, std::optional<std::string>(name), &HostModel::deviceNameChanged);
  assign(code, std::optional<std::string>(pairingCode), &HostModel::pairingCodeChanged);
  assign(awaiting, confirmed, &HostModel::awaitingApprovalChanged);
  assign(approving, false, &HostModel::approvingPairingChanged);
  assign(statusText,
         confirmed ? "Approve " + name + " to begin" : std::string(hostStatus::enterCode),
         &HostModel::statusChanged);
}

void HostModel::handleResuming(const Uuid& id, const std::string& name) {
  if (!hostingIsLive()) return;
  // Adopted here so that handleApproved, which accepts only the current session, lets this one
  // through. With awaiting cleared below, approvePairing does nothing for a resuming phone.
  session = id;
  assign(phoneName, std::optional<std::string>(name), &HostModel::deviceNameChanged);
  assign(code, std::optional<std::string>(), &HostModel::pairingCodeChanged);
  assign(awaiting, false, &HostModel::awaitingApprovalChanged);
  assign(approving, false, &HostModel::approvingPairingChanged);
  assign(statusText, "Reconnecting to " + name + "…", &HostModel::statusChanged);
}

void HostModel::handleApproved(const Uuid& id, const std::string& name) {
  if (!hostingIsLive()) return;
  if (!matches(id)) return;
  assign(phoneName, std::optional<std::string>(name), &HostModel::deviceNameChanged);
  assign(connected, true, &HostModel::isConnectedChanged);
  assign(awaiting, false, &HostModel::awaitingApprovalChanged);
  assign(approving, false, &HostModel::approvingPairingChanged);
  assign(code, std::optional<std::string>(), &HostModel::pairingCodeChanged);
  assign(statusText, "Connected to " + name, &HostModel::statusChanged);
  // connected is already true, as publishAccessState and the capture task require. The capture
  // start is only queued, so the first status can say that the screen is still starting.
  input->activate(id);
  restartCapture();
  publishAccessState();
}

void HostModel::handleCommand(const Uuid& id, const nlohmann::json& command) {
  // Checked for each command, because the switch or the permission may have changed since the
  // phone was last told.
  if (!connected || !matches(id) || !inputOn || !services->permissions().accessibility()) return;
  input->handle(command, id);
}

namespace {

// A few close reasons name the host as "the Mac"; phones may match them, so they stay as they are
// on the wire, and the status line says them in this desktop's words.
std::string statusWordsForCloseReason(const std::string& reason) {
  static constexpr std::pair<std::string_view, std::string_view> words[] = {
      {"Disconnected on the Mac.", "Disconnected on this computer."},
      {"Pairing declined on the Mac.", "Pairing declined on this computer."},
      {"This device could not be remembered. Pair again after checking the Mac.",
       "This device could not be remembered. Pair again after checking this computer."},
  };
  for (const auto& [wire, shown] : words) {
    if (reason == wire) return std::string(shown);
  }
  return reason;
}

}  // namespace

void HostModel::handleClosed(const Uuid& id, const std::string& reason) {
  // Closes of a session the model no longer follows (already reset by a disconnect, a decline
  // or a stop) change nothing.
  if (!matches(id)) return;
  resetSession();
  assign(statusText,
         hostingIsLive() ? statusWordsForCloseReason(reason) + hostStatus::closedSuffix
                         : std::string(hostStatus::off),
         &HostModel::statusChanged);
}

void HostModel::handleTrustedDevices(std::vector<TrustedDeviceInfo> list) {
  // The host reports the list only after a save, forget or read of the store that worked: the
  // store works again, so its earlier error no longer holds.
  clearLastError(ErrorSource::trustStore);
  // An unchanged list emits nothing, though the error above is cleared even then.
  if (list == devices) return;
  devices = std::move(list);
  emit trustedDevicesChanged();
}

void HostModel::handleTrustError(const std::string& text) {
  setLastError(ErrorSource::trustStore, text);
}

// A resume reads the store without reporting a list; that read working clears the store's error
// as well.
void HostModel::handleTrustStoreRead() { clearLastError(ErrorSource::trustStore); }

void HostModel::handleMediaReady(const Uuid& id) {
  if (!connected || !matches(id)) return;
  // The answer may come after the session has changed, so the id travels with it and is checked
  // again. The callback uses the model directly, not through onMain, so the service must call it
  // on the main thread.
  meetingService->start(
      [weak = std::weak_ptr(self), id](std::uint16_t port, const crypto::SecretBytes& secret) {
        if (auto model = weak.lock()) (*model)->forwardMediaOffer(id, port, secret);
      });
}

void HostModel::forwardMediaOffer(const Uuid& id, std::uint16_t port,
                                  const crypto::SecretBytes& secret) {
  if (!connected || !matches(id)) return;
  host->sendMediaOffer(id, port, secret);
}

void HostModel::handleAccessRequired() {
  assign(accessRequired, true, &HostModel::savedDeviceAccessRequiredChanged);
}

void HostModel::forwardVideoFrame(Bytes jpeg) {
  // Capture stops in a later task, so frames can still arrive after a switch, permission or
  // session change; they are dropped here.
  if (!connected || !screenOn || !services->permissions().screenRecording() || !session) return;
  host->submitVideoFrame(std::move(jpeg), *session);
}

void HostModel::finishLaunch() {
  auto weak = std::weak_ptr(self);
  lifecycle().handleLaunch();
  // The start action may have run anything; look the model up again.
  if (!weak.lock()) return;
  loginItem->offerIfFirstLaunch();
}

// Clears what belongs to one session. It neither tells the host nor sets the status text, so
// callers do both where needed, and a caller that still needs the id must copy it first.
void HostModel::resetSession() {
  input->resetSession();
  meetingService->reset();
  session.reset();
  assign(connected, false, &HostModel::isConnectedChanged);
  assign(awaiting, false, &HostModel::awaitingApprovalChanged);
  assign(approving, false, &HostModel::approvingPairingChanged);
  assign(code, std::optional<std::string>(), &HostModel::pairingCodeChanged);
  assign(phoneName, std::optional<std::string>(), &HostModel::deviceNameChanged);
  // connected is false by now, so the queued task stops capture unless a phone has connected
  // before it runs.
  restartCapture();
}

// MARK: Actions

void HostModel::startAction() {
  assign(hosting, true, &HostModel::hostingEnabledChanged);
  // A new start leaves the previous listener's failure behind; other failures stay.
  clearLastError(ErrorSource::listener);
  assign(address, currentLocalAddress(), &HostModel::localAddressChanged);
  assign(statusText, std::string(hostStatus::starting), &HostModel::statusChanged);
  // Comes last, so the listener's report, which is posted, finds the starting status already set
  // and replaces it.
  host->start();
}

void HostModel::stopAction() {
  auto& hostingLifecycle = lifecycle();
  assign(hosting, hostingLifecycle.wantsHosting(), &HostModel::hostingEnabledChanged);
  resetSession();
  assign(listening, false, &HostModel::isListeningChanged);
  // Hosting that is still wanted during sleep is only paused: the switch stays on and the status
  // says it will resume. Otherwise the status is off.
  const bool resumesOnWake = hostingLifecycle.wantsHosting() && hostingLifecycle.isSleeping();
  assign(statusText, std::string(resumesOnWake ? hostStatus::resumesOnWake : hostStatus::off),
         &HostModel::statusChanged);
  // The host closes a connected phone with "Sharing stopped."; that close and its final
  // listener report find the session reset and hosting no longer live.
  host->stop();
}

void HostModel::startHosting() {
  lifecycle().start();
  // Read back from the lifecycle, which decides whether hosting is wanted, instead of assuming
  // that the start took effect.
  assign(hosting, lifecycle().wantsHosting(), &HostModel::hostingEnabledChanged);
}

void HostModel::stopHosting() {
  lifecycle().stop();
  assign(hosting, lifecycle().wantsHosting(), &HostModel::hostingEnabledChanged);
}

void HostModel::approvePairing() {
  // Clearing awaiting makes a second call do nothing, and approving blocks a decline until a later
  // callback or reset clears it.
  if (!awaiting || !session) return;
  assign(awaiting, false, &HostModel::awaitingApprovalChanged);
  assign(approving, true, &HostModel::approvingPairingChanged);
  assign(statusText, std::string(hostStatus::connecting), &HostModel::statusChanged);
  host->approve(*session);
}

void HostModel::declinePairing() {
  // The approval is already on its way to the host, which would carry it out before the decline
  // and then refuse to decline an approved phone: the phone would stay remembered and connected
  // while the window said it was declined. The approval completes or the session closes.
  if (approving) return;
  const auto declined = session;
  // The id was copied above because this clears it. The host's later close for that id no longer
  // matches, so the declined status stays.
  resetSession();
  assign(statusText, std::string(hostStatus::declined), &HostModel::statusChanged);
  if (declined) host->deny(*declined);
}

void HostModel::disconnect() {
  const auto disconnected = session;
  resetSession();
  assign(statusText, std::string(hostingIsLive() ? hostStatus::waitingForPhone : hostStatus::off),
         &HostModel::statusChanged);
  // Passes on an empty id when no session was current.
  host->disconnect(disconnected);
}

void HostModel::forgetDevice(const Bytes& id) { host->forget(id); }

void HostModel::forgetDevice(const QByteArray& id) { forgetDevice(Bytes(id.begin(), id.end())); }

void HostModel::restoreSavedDeviceAccess() {
  // One request at a time; finishSavedDeviceAccess lowers the flag again.
  if (restoring) return;
  assign(restoring, true, &HostModel::restoringSavedDeviceAccessChanged);
  auto request = services->savedDeviceAccessRequest();
  auto finish = onMain(&HostModel::finishSavedDeviceAccess);
  // Uses only what it captured, never the model, which may be gone before the request ends. finish
  // was made by onMain and brings the result back to the main queue.
  services->backgroundQueue().post([request = std::move(request), finish = std::move(finish)] {
    std::optional<std::string> failure;
    // An exception that left this task would skip finish, and restoring would stay true and turn
    // away later requests.
    try {
      request();
    } catch (const std::exception& error) {
      failure = error.what();
      if (failure->empty()) failure = savedDeviceAccessFailed;
    } catch (...) {
      failure = savedDeviceAccessFailed;
    }
    finish(failure);
  });
}

void HostModel::finishSavedDeviceAccess(const std::optional<std::string>& failure) {
  assign(restoring, false, &HostModel::restoringSavedDeviceAccessChanged);
  if (failure) {
    setLastError(ErrorSource::trustStore, *failure);
    return;
  }
  assign(accessRequired, false, &HostModel::savedDeviceAccessRequiredChanged);
  clearLastError(ErrorSource::trustStore);
  // The error and the access notice are cleared first; the list itself arrives later through
  // handleTrustedDevices.
  host->refreshTrustedDevices();
}

void HostModel::setScreenEnabled(bool value) {
  assign(screenOn, value, &HostModel::screenEnabledChanged);
  // Capture stops only in a later task, but the status below already reports the screen as not
  // allowed, because screenOn is false.
  restartCapture();
  publishAccessState();
}

void HostModel::setInputEnabled(bool value) {
  assign(inputOn, value, &HostModel::inputEnabledChanged);
  // From now on handleCommand drops the phone's commands, releases included, so a key held at this
  // moment would otherwise stay down.
  if (!value) input->releaseAll();
  publishAccessState();
}

// This desktop has no prompt to show and no settings page that grants either permission: a
// request is a fresh look at what the display allows.
void HostModel::requestScreenRecording() { refreshPermissions(); }

void HostModel::requestAccessibility() { refreshPermissions(); }

void HostModel::refreshPermissions() {
  auto& permissions = services->permissions();
  permissions.refresh();
  // Commands are dropped without this permission too, so whatever is held is released on each
  // check that finds it missing.
  if (!permissions.accessibility()) input->releaseAll();
  loginItem->refresh();
  meetingService->refreshDevices();

  // Both permissions in one comparable text, such as "true-false". Capture restarts and a new
  // status goes out only when it differs from the previous check.
  const std::string permissionState =
      std::string(flag(permissions.screenRecording())) + "-" + flag(permissions.accessibility());
  if (permissionState != lastPermissionState) {
    lastPermissionState = permissionState;
    emit permissionsChanged();
    restartCapture();
    publishAccessState();
  }

  const auto captureError = captureService->errorMessage();
  // Running without an error reads "true-". Since only a change acts, an error that another source
  // has replaced in the window is not raised again at each check.
  const std::string captureState =
      std::string(flag(captureService->isRunning())) + "-" + captureError.value_or("");
  if (captureState != lastCaptureState) {
    lastCaptureState = captureState;
    // Capture that is stopped without an error leaves an earlier capture error in place, so the
    // user can still read why it ended.
    if (captureError) {
      setLastError(ErrorSource::capture, *captureError);
    } else if (captureService->isRunning()) {
      clearLastError(ErrorSource::capture);
    }
    publishAccessState();
  }
}

// MARK: Capture chain

void HostModel::restartCapture() {
  // Requests made before the task runs merge into one: three changes take the revision from 4 to
  // 7, and the task acts on 7 alone.
  ++revision;
  scheduleCaptureTask();
}

void HostModel::scheduleCaptureTask() {
  // While a task is queued or under way, the newest revision waits for it; the task looks again
  // when it ends.
  if (captureTaskActive) return;
  captureTaskActive = true;
  mainQueue.post([weak = std::weak_ptr(self)] {
    if (auto model = weak.lock()) (*model)->runCaptureTask();
  });
}

// Each way through must end in finishCaptureTask exactly once. If one did not, captureTaskActive
// would stay true and capture would no longer follow any change.
void HostModel::runCaptureTask() {
  // Noted before the switches are read, so a change made while the service is busy leaves revision
  // ahead and leads to another task.
  actedRevision = revision;
  const bool wanted = connected && screenOn && services->permissions().screenRecording();
  // Kept for finishCaptureStart, which compares it with the session that is current when the start
  // completes.
  const auto started = session;
  auto weak = std::weak_ptr(self);
  if (wanted) {
    captureService->start([weak, started](const CaptureStartResult& result) {
      if (auto model = weak.lock()) (*model)->finishCaptureStart(result, started);
    });
  } else {
    captureService->stop([weak] {
      if (auto model = weak.lock()) {
        (*model)->publishAccessState();
        (*model)->finishCaptureTask();
      }
    });
  }
}

void HostModel::finishCaptureStart(const CaptureStartResult& result,
                                   const std::optional<Uuid>& started) {
  switch (result.outcome) {
    case CaptureStartResult::Outcome::started: {
      if (captureService->isRunning()) clearLastError(ErrorSource::capture);
      const bool stillWanted =
          session == started && connected && screenOn && services->permissions().screenRecording();
      if (!stillWanted) {
        // The session or a permission changed while capture started.
        captureService->stop([weak = std::weak_ptr(self)] {
          if (auto model = weak.lock()) {
            (*model)->publishAccessState();
            (*model)->finishCaptureTask();
          }
        });
        // The stop callback ends the task. Going on to the code below would end it here as well,
        // and a new task could begin while this stop is still under way.
        return;
      }
      break;
    }
    case CaptureStartResult::Outcome::cancelled:
      // A start that was overtaken is no failure, so no error is set; the revision check in
      // finishCaptureTask decides whether to try again.
      break;
    case CaptureStartResult::Outcome::failed:
      setLastError(ErrorSource::capture, result.errorDescription);
      break;
  }
  publishAccessState();
  finishCaptureTask();
}

void HostModel::finishCaptureTask() {
  // Lowered first, because scheduleCaptureTask returns early while it is set. If the task acted on
  // revision 7 and the revision is now 9, one more task follows.
  captureTaskActive = false;
  if (revision != actedRevision) scheduleCaptureTask();
}

// MARK: Access status

void HostModel::publishAccessState() {
  if (!connected || !session) return;
  const auto& permissions = services->permissions();
  const bool screenGranted = permissions.screenRecording();
  const bool inputGranted = permissions.accessibility();
  const bool running = captureService->isRunning();
  const auto captureError = captureService->errorMessage();

  // The screen also needs running capture, while input does not: during a capture start the phone
  // may already control the computer although no picture is allowed yet.
  const bool screenAllowed = screenOn && screenGranted && running;
  const bool inputAllowed = inputOn && inputGranted;
  // The screen's problems come first: while sharing has one, the phone shows it even when
  // remote control has one too.
  std::string message;
  if (!screenOn) {
    message = accessMessage::screenPaused;
  } else if (!screenGranted) {
    message = accessMessage::allowScreenRecording;
  } else if (captureError) {
    message = *captureError;
  } else if (!running) {
    message = accessMessage::startingScreen;
  } else if (!inputOn) {
    message = accessMessage::inputPaused;
  } else if (!inputGranted) {
    message = accessMessage::allowAccessibility;
  } else {
    message = accessMessage::connected;
  }
  host->sendStatus(*session, screenAllowed, inputAllowed, message);
}

std::string HostModel::currentLocalAddress() {
  return localAddressFrom(services->interfaceAddresses());
}

}  // namespace tessavue
