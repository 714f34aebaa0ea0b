#pragma once

// The application's central object: it creates and owns every service of the desktop side,
// installs the callbacks through which they report, follows the identity of the current phone
// session and publishes what the window and the tray menu show. It lives on the main thread;
// every published value changes there, and every service callback hops there first.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include "app/host/host_services.hpp"
#include "app/host/meeting_coordinator.hpp"
#include "app/session/trusted_device.hpp"
#include "common/bytes.hpp"
#include "common/main_queue.hpp"
#include "common/uuid.hpp"

namespace tessavue {

// Every status line the model shows, apart from those built around a name or a close reason.
namespace hostStatus {
inline constexpr const char* ready = "Ready when you are";
inline constexpr const char* starting = "Starting local sharing…";
inline constexpr const char* resumesOnWake = "Sharing resumes when your computer wakes";
inline constexpr const char* off = "Sharing is off";
inline constexpr const char* waitingForNetwork = "Waiting for the network…";
inline constexpr const char* waitingForPhone = "Waiting for your Vela";
inline constexpr const char* enterCode = "Enter this code on your Vela";
inline constexpr const char* connecting = "Connecting…";
inline constexpr const char* declined = "Pairing declined. Waiting for your Vela.";
// Follows the host's close reason, which ends in a full stop.
inline constexpr const char* closedSuffix = " Waiting for your Vela.";
}  // namespace hostStatus

// The sentence the phone shows with its access status.
namespace accessMessage {
inline constexpr const char* screenPaused = "Screen sharing is paused on the computer.";
inline constexpr const char* allowScreenRecording =
    "Screen sharing needs an X11 session on the computer.";
inline constexpr const char* startingScreen = "Starting the computer screen…";
inline constexpr const char* inputPaused = "Remote control is paused on the computer.";
inline constexpr const char* allowAccessibility =
    "Enable the XTest extension on the computer to control it.";
inline constexpr const char* connected = "Connected";
}  // namespace accessMessage

// Seconds between permission checks: the user who just granted a permission in the settings sees
// it take effect almost at once, and the check costs one round trip to the display.
inline constexpr double permissionPollSeconds = 3.0;

class HostModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
  Q_PROPERTY(bool hostingEnabled READ hostingEnabled NOTIFY hostingEnabledChanged)
  Q_PROPERTY(QString status READ statusProperty NOTIFY statusChanged)
  Q_PROPERTY(QString localAddress READ localAddressProperty NOTIFY localAddressChanged)
  Q_PROPERTY(QVariant deviceName READ deviceNameProperty NOTIFY deviceNameChanged)
  Q_PROPERTY(QVariant pairingCode READ pairingCodeProperty NOTIFY pairingCodeChanged)
  Q_PROPERTY(bool awaitingApproval READ awaitingApproval NOTIFY awaitingApprovalChanged)
  Q_PROPERTY(bool approvingPairing READ approvingPairing NOTIFY approvingPairingChanged)
  Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
  Q_PROPERTY(bool screenEnabled READ screenEnabled NOTIFY screenEnabledChanged)
  Q_PROPERTY(bool inputEnabled READ inputEnabled NOTIFY inputEnabledChanged)
  Q_PROPERTY(QVariant lastError READ lastErrorProperty NOTIFY lastErrorChanged)
  Q_PROPERTY(QVariantList trustedDevices READ trustedDevicesProperty NOTIFY trustedDevicesChanged)
  Q_PROPERTY(bool savedDeviceAccessRequired READ savedDeviceAccessRequired NOTIFY
                 savedDeviceAccessRequiredChanged)
  Q_PROPERTY(bool restoringSavedDeviceAccess READ restoringSavedDeviceAccess NOTIFY
                 restoringSavedDeviceAccessChanged)
  Q_PROPERTY(bool screenRecordingGranted READ screenRecordingGranted NOTIFY permissionsChanged)
  Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY permissionsChanged)

 public:
  // Creates the services through `services` in their order, installs the callbacks, starts the
  // permission poll and asks for the remembered phones; hosting itself starts on the next turn
  // of `mainQueue`, which must outlive the model.
  HostModel(std::unique_ptr<HostServices> services, MainQueue& mainQueue,
            QObject* parent = nullptr);
  ~HostModel() override;
  HostModel(const HostModel&) = delete;
  HostModel& operator=(const HostModel&) = delete;

  // Published state.
  bool isListening() const { return listening; }
  bool hostingEnabled() const { return hosting; }
  const std::string& status() const { return statusText; }
  const std::string& localAddress() const { return address; }
  const std::optional<std::string>& deviceName() const { return phoneName; }
  const std::optional<std::string>& pairingCode() const { return code; }
  bool awaitingApproval() const { return awaiting; }
  // "Allow connection" was pressed and the session host has not answered yet. No decline is
  // possible meanwhile: the approval completes or the session closes.
  bool approvingPairing() const { return approving; }
  bool isConnected() const { return connected; }
  bool screenEnabled() const { return screenOn; }
  bool inputEnabled() const { return inputOn; }
  const std::optional<std::string>& lastError() const { return errorText; }
  const std::vector<TrustedDeviceInfo>& trustedDevices() const { return devices; }
  bool savedDeviceAccessRequired() const { return accessRequired; }
  bool restoringSavedDeviceAccess() const { return restoring; }
  bool screenRecordingGranted() const;
  bool accessibilityGranted() const;

  // The phone session the model follows; none between sessions.
  const std::optional<Uuid>& sessionID() const { return session; }
  std::uint64_t captureRevision() const { return revision; }

  // Owned services.
  ScreenCapturePort& capture() { return *captureService; }
  MeetingCoordinator& meeting() { return *meetingService; }
  LoginItemPort& launchAtLogin() { return *loginItem; }
  // Created on first use.
  HostingLifecyclePort& lifecycle();

  // Actions of the window and the tray menu.
  Q_INVOKABLE void startHosting();
  Q_INVOKABLE void stopHosting();
  Q_INVOKABLE void approvePairing();
  Q_INVOKABLE void declinePairing();
  Q_INVOKABLE void disconnect();
  void forgetDevice(const Bytes& id);
  Q_INVOKABLE void forgetDevice(const QByteArray& id);
  Q_INVOKABLE void restoreSavedDeviceAccess();
  Q_INVOKABLE void setScreenEnabled(bool value);
  Q_INVOKABLE void setInputEnabled(bool value);
  Q_INVOKABLE void requestScreenRecording();
  Q_INVOKABLE void requestAccessibility();
  Q_INVOKABLE void refreshPermissions();

  void restartCapture();
  void publishAccessState();
  std::string currentLocalAddress();

 signals:
  void isListeningChanged();
  void hostingEnabledChanged();
  void statusChanged();
  void localAddressChanged();
  void deviceNameChanged();
  void pairingCodeChanged();
  void awaitingApprovalChanged();
  void approvingPairingChanged();
  void isConnectedChanged();
  void screenEnabledChanged();
  void inputEnabledChanged();
  void lastErrorChanged();
  void trustedDevicesChanged();
  void savedDeviceAccessRequiredChanged();
  void restoringSavedDeviceAccessChanged();
  void permissionsChanged();

 private:
  // Who put the text into `lastError`: each clears only its own, so a store failure stays on
  // screen when the listener becomes ready or hosting starts again.
  enum class ErrorSource { listener, trustStore, capture };

  QString statusProperty() const;
  QString localAddressProperty() const;
  QVariant deviceNameProperty() const;
  QVariant pairingCodeProperty() const;
  QVariant lastErrorProperty() const;
  QVariantList trustedDevicesProperty() const;

  // Handlers of the services' callbacks, on the main thread.
  void handleListening(bool isListening, const std::optional<std::string>& error);
  void handlePairing(const Uuid& id, const std::string& name, const std::string& pairingCode,
                     bool confirmed);
  void handleResuming(const Uuid& id, const std::string& name);
  void handleApproved(const Uuid& id, const std::string& name);
  void handleCommand(const Uuid& id, const nlohmann::json& command);
  void handleClosed(const Uuid& id, const std::string& reason);
  void handleTrustedDevices(std::vector<TrustedDeviceInfo> list);
  void handleTrustError(const std::string& text);
  void handleTrustStoreRead();
  void handleMediaReady(const Uuid& id);
  void forwardMediaOffer(const Uuid& id, std::uint16_t port, const crypto::SecretBytes& secret);
  void handleAccessRequired();
  void forwardVideoFrame(Bytes jpeg);
  void finishLaunch();
  void finishSavedDeviceAccess(const std::optional<std::string>& failure);

  // The lifecycle's actions.
  void startAction();
  void stopAction();

  void resetSession();
  bool hostingIsLive();
  bool matches(const Uuid& id) const { return session && *session == id; }

  // The capture chain: one start or stop at a time, and only the newest request acts.
  void scheduleCaptureTask();
  void runCaptureTask();
  void finishCaptureStart(const CaptureStartResult& result, const std::optional<Uuid>& started);
  void finishCaptureTask();

  void setLastError(ErrorSource source, std::string text);
  void clearLastError(ErrorSource source);

  // A callable that runs `handler` on the main queue with its arguments, if the model still
  // exists by then.
  template <typename Handler>
  auto onMain(Handler handler);

  template <typename Value>
  void assign(Value& field, Value value, void (HostModel::*changed)());

  std::unique_ptr<HostServices> services;
  MainQueue& mainQueue;
  // Dropped first in the destructor; every queued hop and every action checks it.
  std::shared_ptr<HostModel*> self;

  // Published state.
  bool listening = false;
  bool hosting = false;
  std::string statusText = hostStatus::ready;
  std::string address;
  std::optional<std::string> phoneName;
  std::optional<std::string> code;
  bool awaiting = false;
  bool approving = false;
  bool connected = false;
  bool screenOn = true;
  bool inputOn = true;
  std::optional<std::string> errorText;
  std::optional<ErrorSource> errorSource;
  std::vector<TrustedDeviceInfo> devices;
  bool accessRequired = false;
  bool restoring = false;

  // Services, in the order they are created.
  std::unique_ptr<ScreenCapturePort> captureService;
  std::unique_ptr<MeetingCoordinator> meetingService;
  std::unique_ptr<LoginItemPort> loginItem;
  std::unique_ptr<RemoteInputPort> input;
  std::unique_ptr<SessionHostPort> host;

  std::optional<Uuid> session;
  std::unique_ptr<TimerHandle> permissionTimer;
  std::uint64_t revision = 0;
  // The capture chain's state: a task is queued or its start or stop is under way, and the
  // revision the last task acted on.
  bool captureTaskActive = false;
  std::uint64_t actedRevision = 0;
  std::unique_ptr<HostingLifecyclePort> lifecycleService;
  std::string lastPermissionState;
  std::string lastCaptureState;
};

}  // namespace tessavue
