/*
 * Carries the coordinator's state to QML in two steps. MeetingBridge asks the attached coordinator
 * at each getter call and emits one shared changed signal when the coordinator reports a change.
 * MeetingPageModel listens to that signal, gathers the values into a MeetingPageInput and stores
 * the computed MeetingPageContent. Its getters only convert the stored result to Qt types, so what
 * they return moves only with recompute.
 */
#include "app/interface/meeting_bridge.hpp"

#include <QJSEngine>

#include "app/meeting/vela_meeting_coordinator.hpp"

namespace tessavue {
namespace {

// Copies the bytes, so the result does not depend on the view's storage. The size is passed
// because a string_view need not end in a null.
QString fromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// QML looks these keys up by name, so the compiler does not notice a renamed one.
QVariantMap cardMap(const MeetingComponentCard& card) {
  return {{QStringLiteral("symbol"), fromView(card.symbol)},
          {QStringLiteral("title"), fromView(card.title)},
          {QStringLiteral("available"), card.available},
          {QStringLiteral("availability"), fromView(card.availability)},
          {QStringLiteral("availabilitySymbol"), fromView(card.availabilitySymbol)},
          {QStringLiteral("detail"), fromView(card.detail)}};
}

}  // namespace

MeetingBridge::MeetingBridge() : setup(defaultMicrophoneSetupServices()) {}

MeetingBridge& MeetingBridge::shared() {
  // Lives until the process ends: QML engines and windows come and go around it.
  static auto* bridge = new MeetingBridge();
  return *bridge;
}

MeetingBridge* MeetingBridge::create(QQmlEngine*, QJSEngine*) {
  MeetingBridge* bridge = &shared();
  // The engine would otherwise take ownership of the object it gets from create and delete it with
  // itself, while shared() still hands out the pointer.
  QJSEngine::setObjectOwnership(bridge, QJSEngine::CppOwnership);
  return bridge;
}

void MeetingBridge::attach(VelaMeetingCoordinator* next) {
  if (next == coordinator) return;
  // Puts back the callback that was there before attach, so the old coordinator stops calling this
  // bridge. The old coordinator must therefore still exist at this point.
  if (coordinator) coordinator->onChange = std::move(previousOnChange);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly; with nullptr
  // attached it then stays empty.
  previousOnChange = nullptr;
  coordinator = next;
  if (coordinator) {
    // The earlier callback ends up in two copies: the lambda calls its own on each change, and the
    // member is the one put back on detach.
    previousOnChange = coordinator->onChange;
    coordinator->onChange = [this, previous = previousOnChange] {
      if (previous) previous();
      emit changed();
    };
  }
  // Also sent on detach, when the getters fall back to false or an empty string and QML has to
  // read them again.
  emit changed();
}

void MeetingBridge::setMicrophoneSetup(MicrophoneSetupServices services) {
  setup = std::move(services);
}

bool MeetingBridge::soundEnabled() const { return coordinator && coordinator->soundEnabled(); }
bool MeetingBridge::microphoneEnabled() const {
  return coordinator && coordinator->microphoneEnabled();
}
bool MeetingBridge::cameraEnabled() const { return coordinator && coordinator->cameraEnabled(); }
bool MeetingBridge::cameraAvailable() const {
  return coordinator && coordinator->cameraAvailable();
}
bool MeetingBridge::microphoneAvailable() const {
  return coordinator && coordinator->microphoneAvailable();
}
QString MeetingBridge::message() const {
  return coordinator ? QString::fromStdString(coordinator->message()) : QString();
}
QString MeetingBridge::deviceStatus() const {
  return coordinator ? QString::fromStdString(coordinator->deviceStatus()) : QString();
}

void MeetingBridge::refreshDevices() {
  if (coordinator) coordinator->refreshDevices();
}

void MeetingBridge::activateCamera() {
  if (coordinator) coordinator->activateCamera();
}

// Computing here gives the page its "not connected" content before QML has set any property.
MeetingPageModel::MeetingPageModel(QObject* parent) : QObject(parent) { recompute(); }

void MeetingPageModel::setMeeting(MeetingBridge* next) {
  if (next == bridge) return;
  // On the first call the handle is empty and this does nothing. Later it keeps a replaced bridge
  // from triggering recompute.
  QObject::disconnect(bridgeConnection);
  bridge = next;
  if (bridge) {
    bridgeConnection = connect(bridge, &MeetingBridge::changed, this, &MeetingPageModel::recompute);
  }
  // Goes out before recompute, so a handler of this signal still reads the content of the previous
  // bridge.
  emit meetingChanged();
  recompute();
}

void MeetingPageModel::setConnected(bool next) {
  if (next == isConnected) return;
  isConnected = next;
  emit connectedChanged();
  recompute();
}

void MeetingPageModel::recompute() {
  MeetingPageInput input;
  input.connected = isConnected;
  if (bridge) {
    input.cameraEnabled = bridge->cameraEnabled();
    input.microphoneEnabled = bridge->microphoneEnabled();
    input.soundEnabled = bridge->soundEnabled();
    input.cameraAvailable = bridge->cameraAvailable();
    input.microphoneAvailable = bridge->microphoneAvailable();
    input.message = bridge->message().toStdString();
    input.deviceStatus = bridge->deviceStatus().toStdString();
  }
  // The content may outlive the local input because its views point at string literals, not into
  // the input's strings.
  content = meetingPageContent(input);
  emit contentChanged();
}

QString MeetingPageModel::statusTitle() const { return fromView(content.statusTitle); }
QString MeetingPageModel::statusDetail() const { return fromView(content.statusDetail); }
QString MeetingPageModel::badge() const { return fromView(content.badge); }
QString MeetingPageModel::microphoneButton() const { return fromView(content.microphoneButton); }

QVariantList MeetingPageModel::rows() const {
  QVariantList list;
  for (const auto& row : content.rows) {
    list.push_back(QVariantMap{{QStringLiteral("symbol"), fromView(row.symbol)},
                               {QStringLiteral("title"), fromView(row.title)},
                               {QStringLiteral("detail"), fromView(row.detail)},
                               {QStringLiteral("on"), row.on},
                               {QStringLiteral("status"), fromView(row.status)}});
  }
  return list;
}

QVariantMap MeetingPageModel::cameraCard() const { return cardMap(content.camera); }
QVariantMap MeetingPageModel::microphoneCard() const { return cardMap(content.microphone); }

}  // namespace tessavue
