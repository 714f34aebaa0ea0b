#pragma once

// The window's view of the application: everything the host model publishes, as properties that
// notify, and every action the window may call. The window never changes the model's state
// itself; each control calls one of these actions and shows whatever the model publishes next.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/host/host_model.hpp"
#include "app/host/launch_at_login_controller.hpp"
#include "app/interface/capture_preview_source.hpp"
#include "platform/yuv_image.hpp"

namespace tessavue {

// The preview area's aspect ratio: the image's when there is one, else the display's, else 1.6
// for a missing or degenerate size.
double previewAspectRatio(const YUV420Image* image, QSize displayPixels);

// The computer's name for the sidebar footer; "This computer" when the system reports none.
QString hostDisplayName(const QString& reportedName);

// Only web pages and mail links leave the window; anything else could start a program.
bool isOpenableLink(const QString& url);

class HostBridge final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The application gives the window its bridge.")

  Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
  Q_PROPERTY(bool hostingEnabled READ hostingEnabled NOTIFY hostingEnabledChanged)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString localAddress READ localAddress NOTIFY localAddressChanged)
  Q_PROPERTY(bool hasDeviceName READ hasDeviceName NOTIFY deviceNameChanged)
  Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceNameChanged)
  Q_PROPERTY(bool hasPairingCode READ hasPairingCode NOTIFY pairingCodeChanged)
  Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY pairingCodeChanged)
  Q_PROPERTY(bool awaitingApproval READ awaitingApproval NOTIFY awaitingApprovalChanged)
  Q_PROPERTY(bool approvingPairing READ approvingPairing NOTIFY approvingPairingChanged)
  Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
  Q_PROPERTY(bool screenEnabled READ screenEnabled NOTIFY screenEnabledChanged)
  Q_PROPERTY(bool inputEnabled READ inputEnabled NOTIFY inputEnabledChanged)
  Q_PROPERTY(bool hasLastError READ hasLastError NOTIFY lastErrorChanged)
  Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
  // Newest first; each item has "id" (16 bytes), "name" and "createdAt" (a date).
  Q_PROPERTY(QVariantList trustedDevices READ trustedDevices NOTIFY trustedDevicesChanged)
  Q_PROPERTY(int trustedDeviceCount READ trustedDeviceCount NOTIFY trustedDevicesChanged)
  Q_PROPERTY(bool savedDeviceAccessRequired READ savedDeviceAccessRequired NOTIFY
                 savedDeviceAccessRequiredChanged)
  Q_PROPERTY(bool restoringSavedDeviceAccess READ restoringSavedDeviceAccess NOTIFY
                 restoringSavedDeviceAccessChanged)
  Q_PROPERTY(bool screenRecordingGranted READ screenRecordingGranted NOTIFY permissionsChanged)
  Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY permissionsChanged)

  // The login item and its one-time offer (properties enabled, needsApproval,
  // offersAutomaticLaunch, errorMessage; actions setEnabled, declineOffer, refresh).
  Q_PROPERTY(QObject* launchAtLogin READ launchAtLoginObject CONSTANT)

  // The capture preview.
  Q_PROPERTY(bool captureRunning READ captureRunning NOTIFY captureChanged)
  Q_PROPERTY(bool hasCaptureError READ hasCaptureError NOTIFY captureChanged)
  Q_PROPERTY(QString captureError READ captureError NOTIFY captureChanged)
  Q_PROPERTY(bool hasPreviewImage READ hasPreviewImage NOTIFY captureChanged)
  Q_PROPERTY(QSize previewImageSize READ previewImageSize NOTIFY captureChanged)
  Q_PROPERTY(double previewAspectRatio READ previewAspectRatio NOTIFY captureChanged)

  // Fixed for the process.
  Q_PROPERTY(QString hostName READ hostName CONSTANT)
  Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)
  Q_PROPERTY(QString privacyURL READ privacyURL CONSTANT)
  Q_PROPERTY(QString supportURL READ supportURL CONSTANT)
  Q_PROPERTY(QString version READ version CONSTANT)

 public:
  // `model`, `mainQueue` and `launchAtLogin` must outlive the bridge; the bridge observes
  // `preview` (which it owns) for the capture preview. `launchAtLogin` and `preview` may be null.
  HostBridge(HostModel& model, MainQueue& mainQueue, LaunchAtLoginController* launchAtLogin,
             std::unique_ptr<CapturePreviewSource> preview, QObject* parent = nullptr);
  ~HostBridge() override;

  bool isListening() const { return model.isListening(); }
  bool hostingEnabled() const { return model.hostingEnabled(); }
  QString status() const;
  QString localAddress() const;
  bool hasDeviceName() const { return model.deviceName().has_value(); }
  QString deviceName() const;
  bool hasPairingCode() const { return model.pairingCode().has_value(); }
  QString pairingCode() const;
  bool awaitingApproval() const { return model.awaitingApproval(); }
  bool approvingPairing() const { return model.approvingPairing(); }
  bool isConnected() const { return model.isConnected(); }
  bool screenEnabled() const { return model.screenEnabled(); }
  bool inputEnabled() const { return model.inputEnabled(); }
  bool hasLastError() const { return model.lastError().has_value(); }
  QString lastError() const;
  QVariantList trustedDevices() const;
  int trustedDeviceCount() const { return static_cast<int>(model.trustedDevices().size()); }
  bool savedDeviceAccessRequired() const { return model.savedDeviceAccessRequired(); }
  bool restoringSavedDeviceAccess() const { return model.restoringSavedDeviceAccess(); }
  bool screenRecordingGranted() const { return model.screenRecordingGranted(); }
  bool accessibilityGranted() const { return model.accessibilityGranted(); }
  LaunchAtLoginController* launchAtLogin() const { return loginItem; }
  QObject* launchAtLoginObject() const { return loginItem; }

  bool captureRunning() const;
  bool hasCaptureError() const;
  QString captureError() const;
  bool hasPreviewImage() const { return previewImage() != nullptr; }
  QSize previewImageSize() const;
  double previewAspectRatio() const;
  // The frame the preview item draws; shared, never copied.
  std::shared_ptr<const YUV420Image> previewImage() const;
  // Counts the frame's replacements: a number more than one past the last one seen means one was
  // missed, and what changed since is not known.
  std::uint64_t previewNumber() const;
  // The 16-pixel blocks of the frame, row by row, in which it differs from the frame numbered one
  // before it; empty when any may.
  const std::vector<bool>& previewChangedBlocks() const;

  QString hostName() const;
  QString supportEmail() const;
  QString privacyURL() const;
  QString supportURL() const;
  QString version() const;

  HostModel& hostModel() { return model; }
  // The model's main queue, which also runs the window's timers.
  MainQueue& queue() { return mainQueue; }

  // The model's actions.
  Q_INVOKABLE void startHosting() { model.startHosting(); }
  Q_INVOKABLE void stopHosting() { model.stopHosting(); }
  Q_INVOKABLE void approvePairing() { model.approvePairing(); }
  Q_INVOKABLE void declinePairing() { model.declinePairing(); }
  Q_INVOKABLE void disconnect() { model.disconnect(); }
  // `id` is a trusted device's "id"; anything but 16 bytes is ignored.
  Q_INVOKABLE void forgetDevice(const QByteArray& id);
  Q_INVOKABLE void restoreSavedDeviceAccess() { model.restoreSavedDeviceAccess(); }
  Q_INVOKABLE void setScreenEnabled(bool value) { model.setScreenEnabled(value); }
  Q_INVOKABLE void setInputEnabled(bool value) { model.setInputEnabled(value); }
  Q_INVOKABLE void requestScreenRecording() { model.requestScreenRecording(); }
  Q_INVOKABLE void requestAccessibility() { model.requestAccessibility(); }
  Q_INVOKABLE void refreshPermissions() { model.refreshPermissions(); }

  // The desktop's services the pages use.
  Q_INVOKABLE void copyToClipboard(const QString& text) const;
  // Hands a web or mail link to the desktop; false for any other link or when nothing opened it.
  Q_INVOKABLE bool openExternal(const QString& url) const;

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
  // Whether capture runs, its error, or whether there is a preview image and its size changed.
  void captureChanged();
  // The preview image was replaced (at most five times a second while the screen changes): only
  // the preview item redraws, the bindings of the card stay as they are.
  void previewFrameChanged();
  // The application became the active one (the user came back to it).
  void applicationActivated();

 private:
  HostModel& model;
  MainQueue& mainQueue;
  LaunchAtLoginController* loginItem;
  std::unique_ptr<CapturePreviewSource> preview;
  // What the card last saw, so that a new frame of the same size is not announced to it.
  struct CaptureSeen {
    bool running = false;
    std::optional<std::string> error;
    // Held, so that a later frame can never be taken for it.
    std::shared_ptr<const YUV420Image> image;
    std::uint64_t number = 0;
    QSize imageSize;
  };
  CaptureSeen seen;
  void previewChanged();
};

}  // namespace tessavue
