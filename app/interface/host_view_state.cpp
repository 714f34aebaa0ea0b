/*
 * Holds what one window shows and tells QML through signals when it changes. A forget request
 * starts in setPendingForget and ends in forgetPending, which passes the id to the bridge and then
 * clears it. The copied flag is raised by markAddressCopied and lowered by a timer on the bridge's
 * queue.
 */
#include "app/interface/host_view_state.hpp"

#include <QVariantMap>

#include "app/interface/host_section.hpp"

namespace tessavue {

HostViewState::HostViewState(QObject* parent) : QObject(parent) {}

HostViewState::~HostViewState() = default;

void HostViewState::setBridge(HostBridge* value) {
  if (value == host) return;
  copyResetTask.reset();
  host = value;
  emit bridgeChanged();
}

void HostViewState::setSection(const QString& raw) {
  // The string_view points into these bytes, so they need a named local that lives through the
  // check.
  const QByteArray utf8 = raw.toUtf8();
  if (!hostSectionFromRawValue(std::string_view(utf8.constData(), utf8.size()))) return;
  if (raw == selected) return;
  selected = raw;
  emit sectionChanged();
}

void HostViewState::setPendingForget(const QVariant& device) {
  const bool wasPending = hasPendingForget();
  const bool isPending = device.isValid() && !device.isNull();
  // Only clearing what is already clear stays silent; setting a device notifies even when it
  // equals the pending one.
  if (!wasPending && !isPending) return;
  pending = isPending ? device : QVariant();
  emit pendingForgetChanged();
}

QString HostViewState::forgetTitle() const {
  const QString name =
      hasPendingForget() ? pending.toMap().value(QStringLiteral("name")).toString() : QString();
  return QStringLiteral("Forget %1?").arg(hasPendingForget() ? name : QStringLiteral("this phone"));
}

void HostViewState::setShowingPrivacy(bool value) {
  if (value == privacy) return;
  privacy = value;
  emit showingPrivacyChanged();
}

void HostViewState::setShowingSupport(bool value) {
  if (value == support) return;
  support = value;
  emit showingSupportChanged();
}

void HostViewState::setCopied(bool value) {
  if (value == copied) return;
  copied = value;
  emit copiedAddressChanged();
}

void HostViewState::markAddressCopied() {
  setCopied(true);
  // A second copy one second after the first drops the first timer, so the flag falls at three
  // seconds, not two.
  copyResetTask.reset();
  if (!host) return;
  // Dropping the handle (a newer copy, this state going away) cancels the reset.
  copyResetTask = host->queue().after(copiedAddressSeconds, [this] { setCopied(false); });
}

void HostViewState::forgetPending() {
  if (hasPendingForget() && host) {
    host->forgetDevice(pending.toMap().value(QStringLiteral("id")).toByteArray());
  }
  // Comes last because the id is read from pending, and runs without a bridge too, so the question
  // closes either way.
  clearPendingForget();
}

}  // namespace tessavue
