/*
 * Follows the desktop's colour scheme over D-Bus and keeps the latest answer in scheme. The
 * constructor subscribes to SettingChanged before it sends the asynchronous Read, so a change
 * between the two is not missed. Both the reply and the signal end in update, which unwraps the
 * value, maps it and calls onChanged only when the result differs. The signal handler sets
 * changeSeen, which makes a late reply give way to the newer value.
 */
#include "platform/linux/portal_color_scheme_monitor.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <atomic>

namespace tessavue {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// Qt finds connections by name, so each private one needs its own; the counter gives
// tessavue-color-scheme-0, then tessavue-color-scheme-1.
QString privateConnectionName() {
  static std::atomic<unsigned> next{0};
  return QStringLiteral("tessavue-color-scheme-%1").arg(next++);
}

QDBusConnection openBus(const std::optional<std::string>& address, const QString& name) {
  if (!address) return QDBusConnection::sessionBus();
  return QDBusConnection::connectToBus(QString::fromStdString(*address), name);
}

// Read answers a variant holding the value's variant; the value may also arrive unwrapped.
QVariant unwrap(QVariant value) {
  // Peels one layer in each round. After four rounds the value is returned as it is, even if still
  // wrapped.
  for (int depth = 0; depth < 4; ++depth) {
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
      value = qvariant_cast<QDBusVariant>(value).variant();
    } else if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
      const auto argument = qvariant_cast<QDBusArgument>(value);
      if (argument.currentType() != QDBusArgument::VariantType) break;
      QDBusVariant inner;
      argument >> inner;
      value = inner.variant();
    } else {
      break;
    }
  }
  return value;
}

}  // namespace

ColorScheme colorSchemeFromPortalValue(unsigned value) {
  switch (value) {
    case 1:
      return ColorScheme::dark;
    case 2:
      return ColorScheme::light;
    default:
      return ColorScheme::noPreference;
  }
}

// connectionName stays empty for the shared session bus, and the destructor reads that as a sign
// not to close it. It is declared before bus and so is ready when openBus uses it.
PortalColorSchemeMonitor::PortalColorSchemeMonitor(std::optional<std::string> busAddress,
                                                   QObject* parent)
    : QObject(parent),
      connectionName(busAddress ? privateConnectionName() : QString()),
      bus(openBus(busAddress, connectionName)) {
  if (!bus.isConnected()) return;
  // Only the portal itself may change the window's colours, not anyone else on the bus.
  watching =
      bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                  this, SLOT(settingChanged(QDBusMessage)));
  readInitialValue();
}

PortalColorSchemeMonitor::~PortalColorSchemeMonitor() {
  if (watching) {
    bus.disconnect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                   this, SLOT(settingChanged(QDBusMessage)));
  }
  if (!connectionName.isEmpty()) QDBusConnection::disconnectFromBus(connectionName);
}

void PortalColorSchemeMonitor::readInitialValue() {
  auto call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                             QStringLiteral("Read"));
  call << appearanceNamespace << colorSchemeKey;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            QDBusPendingReply<QDBusVariant> reply = *finished;
            if (changeSeen || reply.isError()) return;
            update(reply.argumentAt(0));
          });
}

void PortalColorSchemeMonitor::settingChanged(const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  // Signals for other settings arrive here too and must not set changeSeen.
  if (arguments.size() != 3 || arguments[0].toString() != appearanceNamespace ||
      arguments[1].toString() != colorSchemeKey) {
    return;
  }
  changeSeen = true;
  update(arguments[2]);
}

void PortalColorSchemeMonitor::update(const QVariant& value) {
  const QVariant plain = unwrap(value);
  bool ok = false;
  const unsigned number = plain.toUInt(&ok);
  // A value that does not convert to a number counts as no preference. As scheme starts empty,
  // even a first result of noPreference is stored and reported.
  const ColorScheme next = ok ? colorSchemeFromPortalValue(number) : ColorScheme::noPreference;
  if (scheme == next) return;
  scheme = next;
  if (onChanged) onChanged();
}

}  // namespace tessavue
