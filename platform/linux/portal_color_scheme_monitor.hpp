#pragma once

// The colour scheme from the XDG desktop portal's Settings interface
// (org.freedesktop.appearance color-scheme): read once without blocking, then followed through
// SettingChanged. Create it on the main thread of a running QCoreApplication.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <optional>
#include <string>

#include "platform/color_scheme.hpp"

namespace tessavue {

class PortalColorSchemeMonitor final : public QObject, public ColorSchemeMonitor {
  Q_OBJECT

 public:
  // The session bus, or the bus at `busAddress`. Without a bus or a portal the monitor stays
  // silent and `current` stays empty.
  explicit PortalColorSchemeMonitor(std::optional<std::string> busAddress = std::nullopt,
                                    QObject* parent = nullptr);
  ~PortalColorSchemeMonitor() override;

  std::optional<ColorScheme> current() const override { return scheme; }

 private slots:
  // SettingChanged(namespace, key, value).
  void settingChanged(const QDBusMessage& message);

 private:
  void readInitialValue();
  void update(const QVariant& value);

  QString connectionName;
  QDBusConnection bus;
  bool watching = false;
  // A change signalled before the first read answers is newer; the read is then dropped.
  bool changeSeen = false;
  std::optional<ColorScheme> scheme;
};

}  // namespace tessavue
