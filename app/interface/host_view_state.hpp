#pragma once

// The window's own state, which lives as long as one window: the selected section, the phone
// awaiting the forget confirmation, the just-copied address with its reset, and the two sheets.
// A window opened again makes a new one and so starts afresh.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>

#include "app/interface/host_bridge.hpp"
#include "common/main_queue.hpp"

namespace tessavue {

// The copy-address card shows "copied" this long.
inline constexpr double copiedAddressSeconds = 2.0;

class HostViewState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(HostBridge* bridge READ bridge WRITE setBridge NOTIFY bridgeChanged)
  // A section's raw value; any other text is refused and the section stays.
  Q_PROPERTY(QString section READ section WRITE setSection NOTIFY sectionChanged)
  // One item of the bridge's trustedDevices, or null.
  Q_PROPERTY(
      QVariant pendingForget READ pendingForget WRITE setPendingForget NOTIFY pendingForgetChanged)
  Q_PROPERTY(bool hasPendingForget READ hasPendingForget NOTIFY pendingForgetChanged)
  Q_PROPERTY(QString forgetTitle READ forgetTitle NOTIFY pendingForgetChanged)
  Q_PROPERTY(bool copiedAddress READ copiedAddress NOTIFY copiedAddressChanged)
  Q_PROPERTY(
      bool showingPrivacy READ showingPrivacy WRITE setShowingPrivacy NOTIFY showingPrivacyChanged)
  Q_PROPERTY(
      bool showingSupport READ showingSupport WRITE setShowingSupport NOTIFY showingSupportChanged)

 public:
  explicit HostViewState(QObject* parent = nullptr);
  ~HostViewState() override;

  HostBridge* bridge() const { return host; }
  void setBridge(HostBridge* value);
  QString section() const { return selected; }
  void setSection(const QString& raw);
  QVariant pendingForget() const { return pending; }
  void setPendingForget(const QVariant& device);
  bool hasPendingForget() const { return pending.isValid() && !pending.isNull(); }
  // "Forget " and the pending phone's name (or "this phone") and "?".
  QString forgetTitle() const;
  bool copiedAddress() const { return copied; }
  bool showingPrivacy() const { return privacy; }
  void setShowingPrivacy(bool value);
  bool showingSupport() const { return support; }
  void setShowingSupport(bool value);

  // The address was copied: show it as copied for two seconds from now, replacing any earlier
  // reset.
  Q_INVOKABLE void markAddressCopied();
  // The alert's destructive button: forgets the pending phone, then clears it.
  Q_INVOKABLE void forgetPending();
  // Any other way the alert goes away.
  Q_INVOKABLE void clearPendingForget() { setPendingForget(QVariant()); }

 signals:
  void bridgeChanged();
  void sectionChanged();
  void pendingForgetChanged();
  void copiedAddressChanged();
  void showingPrivacyChanged();
  void showingSupportChanged();

 private:
  void setCopied(bool value);

  HostBridge* host = nullptr;
  QString selected = QStringLiteral("overview");
  QVariant pending;
  bool copied = false;
  bool privacy = false;
  bool support = false;
  std::unique_ptr<TimerHandle> copyResetTask;
};

}  // namespace tessavue
