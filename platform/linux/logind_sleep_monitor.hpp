#pragma once

// Sleep and wake from systemd-logind: its manager announces PrepareForSleep(true) before the
// machine suspends or hibernates and PrepareForSleep(false) after it resumes. The monitor also
// holds a "delay" sleep inhibitor while awake, so logind waits for the will-sleep observers
// (which stop hosting) before the machine goes down, and releases it right after them.
//
// Create it on the main thread of a running QCoreApplication; observers are called there.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <optional>
#include <string>

#include "platform/sleep_monitor.hpp"

namespace tessavue {

class LogindSleepMonitor final : public QObject, public SleepMonitor {
  Q_OBJECT

 public:
  // Listens on the system bus, or on the bus at `busAddress` (a D-Bus address such as
  // "unix:path=/run/…"). Without a bus the monitor logs once and never announces anything.
  explicit LogindSleepMonitor(std::optional<std::string> busAddress = std::nullopt,
                              QObject* parent = nullptr);
  ~LogindSleepMonitor() override;

  // Whether the bus was reached and the signal subscribed.
  bool isWatching() const { return watching; }
  // Whether logind is currently holding sleep back for us.
  bool holdsSleepDelay() const { return sleepDelay.isValid(); }

 private slots:
  void prepareForSleep(bool start);

 private:
  void acquireSleepDelay();
  void releaseSleepDelay();

  QString connectionName;  // empty for the shared system-bus connection
  QDBusConnection bus;
  bool watching = false;
  bool sleeping = false;
  // Counts requests so that a reply that arrives after the machine went to sleep, or after a
  // newer request, is dropped instead of holding sleep back.
  quint64 delayRequest = 0;
  QDBusUnixFileDescriptor sleepDelay;
};

}  // namespace tessavue
