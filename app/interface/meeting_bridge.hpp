#pragma once

// The window's view of meeting mode: the coordinator's published state as properties that
// notify, and its two actions. The window owns no coordinator; the application attaches its one
// coordinator to the shared bridge (MeetingBridge::shared().attach) once it has built it, and
// detaches it (attach(nullptr)) before destroying it. With nothing attached the page shows no
// meeting: every device off, no component available, no status text.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

#include "app/interface/meeting_page_logic.hpp"
#include "app/interface/microphone_setup.hpp"

class QQmlEngine;
class QJSEngine;

namespace tessavue {

class VelaMeetingCoordinator;

class MeetingBridge final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool attached READ attached NOTIFY changed)
  Q_PROPERTY(bool soundEnabled READ soundEnabled NOTIFY changed)
  Q_PROPERTY(bool microphoneEnabled READ microphoneEnabled NOTIFY changed)
  Q_PROPERTY(bool cameraEnabled READ cameraEnabled NOTIFY changed)
  Q_PROPERTY(bool cameraAvailable READ cameraAvailable NOTIFY changed)
  Q_PROPERTY(bool microphoneAvailable READ microphoneAvailable NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QString deviceStatus READ deviceStatus NOTIFY changed)

 public:
  // The process's one bridge, created on first use on the main thread.
  static MeetingBridge& shared();
  // For the QML engine: the shared bridge, which the engine does not own.
  static MeetingBridge* create(QQmlEngine* engine, QJSEngine* scriptEngine);

  // Follows `coordinator` (its onChange is chained, not replaced) until another one or nullptr
  // is attached. Main thread.
  void attach(VelaMeetingCoordinator* coordinator);
  // What the microphone guide uses; a guide opened afterwards gets these.
  void setMicrophoneSetup(MicrophoneSetupServices services);
  const MicrophoneSetupServices& microphoneSetup() const { return setup; }

  bool attached() const { return coordinator != nullptr; }
  bool soundEnabled() const;
  bool microphoneEnabled() const;
  bool cameraEnabled() const;
  bool cameraAvailable() const;
  bool microphoneAvailable() const;
  QString message() const;
  QString deviceStatus() const;

  Q_INVOKABLE void refreshDevices();
  Q_INVOKABLE void activateCamera();

 signals:
  void changed();

 private:
  MeetingBridge();

  VelaMeetingCoordinator* coordinator = nullptr;
  std::function<void()> previousOnChange;
  MicrophoneSetupServices setup;
};

// What the meeting page shows, from the bridge and whether a phone is connected; recomputed
// whenever either changes.
class MeetingPageModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(MeetingBridge* meeting READ meeting WRITE setMeeting NOTIFY meetingChanged)
  Q_PROPERTY(bool connected READ connected WRITE setConnected NOTIFY connectedChanged)
  Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY contentChanged)
  Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY contentChanged)
  Q_PROPERTY(QString badge READ badge NOTIFY contentChanged)
  Q_PROPERTY(bool badgeActive READ badgeActive NOTIFY contentChanged)
  // Camera, microphone, sound; each with symbol, title, detail, on, status.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY contentChanged)
  Q_PROPERTY(bool showsMessage READ showsMessage NOTIFY contentChanged)
  Q_PROPERTY(bool showsDeviceStatus READ showsDeviceStatus NOTIFY contentChanged)
  // Each with symbol, title, available, availability, availabilitySymbol, detail.
  Q_PROPERTY(QVariantMap cameraCard READ cameraCard NOTIFY contentChanged)
  Q_PROPERTY(QVariantMap microphoneCard READ microphoneCard NOTIFY contentChanged)
  Q_PROPERTY(QString microphoneButton READ microphoneButton NOTIFY contentChanged)

 public:
  explicit MeetingPageModel(QObject* parent = nullptr);

  MeetingBridge* meeting() const { return bridge; }
  void setMeeting(MeetingBridge* next);
  bool connected() const { return isConnected; }
  void setConnected(bool next);

  QString statusTitle() const;
  QString statusDetail() const;
  QString badge() const;
  bool badgeActive() const { return content.badgeActive; }
  QVariantList rows() const;
  bool showsMessage() const { return content.showsMessage; }
  bool showsDeviceStatus() const { return content.showsDeviceStatus; }
  QVariantMap cameraCard() const;
  QVariantMap microphoneCard() const;
  QString microphoneButton() const;

 signals:
  void meetingChanged();
  void connectedChanged();
  void contentChanged();

 private:
  void recompute();

  MeetingBridge* bridge = nullptr;
  QMetaObject::Connection bridgeConnection;
  bool isConnected = false;
  MeetingPageContent content;
};

}  // namespace tessavue
