#include "platform/linux/logind_sleep_monitor.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <atomic>

#include "common/log.hpp"

namespace tessavue {
namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");

QString privateConnectionName() {
  static std::atomic<unsigned> next{0};
  return QStringLiteral("tessavue-sleep-monitor-%1").arg(next++);
}

QDBusConnection openBus(const std::optional<std::string>& address, const QString& name) {
  if (!address) return QDBusConnection::systemBus();
  return QDBusConnection::connectToBus(QString::fromStdString(*address), name);
}

}  // namespace

LogindSleepMonitor::LogindSleepMonitor(std::optional<std::string> busAddress, QObject* parent)
    : QObject(parent),
      connectionName(busAddress ? privateConnectionName() : QString()),
      bus(openBus(busAddress, connectionName)) {
  if (!bus.isConnected()) {
    logInfo("Sleep and wake are not watched: the system bus is not available.");
    return;
  }
  // Naming the service makes the bus deliver only what logind itself sends; anyone else on the
  // bus could otherwise stop hosting with a forged signal.
  watching = bus.connect(logindService, logindPath, logindManager,
                         QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
  if (!watching) {
    logInfo("Sleep and wake are not watched: logind's sleep signal could not be subscribed.");
    return;
  }
  acquireSleepDelay();
}

LogindSleepMonitor::~LogindSleepMonitor() {
  ++delayRequest;
  if (watching) {
    bus.disconnect(logindService, logindPath, logindManager, QStringLiteral("PrepareForSleep"),
                   this, SLOT(prepareForSleep(bool)));
  }
  sleepDelay = QDBusUnixFileDescriptor();
  if (!connectionName.isEmpty()) QDBusConnection::disconnectFromBus(connectionName);
}

void LogindSleepMonitor::prepareForSleep(bool start) {
  if (start) {
    sleeping = true;
    notify(SleepEvent::willSleep);
    // The observers have stopped hosting: let the machine go. (Had they hung, logind would stop
    // waiting by itself after its InhibitDelayMaxSec, 5 s by default.)
    ++delayRequest;
    releaseSleepDelay();
  } else {
    sleeping = false;
    notify(SleepEvent::didWake);
    acquireSleepDelay();
  }
}

void LogindSleepMonitor::acquireSleepDelay() {
  const quint64 request = ++delayRequest;
  auto call = QDBusMessage::createMethodCall(logindService, logindPath, logindManager,
                                             QStringLiteral("Inhibit"));
  call << QStringLiteral("sleep") << QStringLiteral("Quenby Arc")
       << QStringLiteral("Stopping screen sharing before the computer sleeps")
       << QStringLiteral("delay");
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, request](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
            // Without the inhibitor (no logind, or it refused) sleep is still announced; the
            // machine just does not wait for the observers.
            if (reply.isError() || request != delayRequest || sleeping) return;
            sleepDelay = reply.value();
          });
}

void LogindSleepMonitor::releaseSleepDelay() { sleepDelay = QDBusUnixFileDescriptor(); }

}  // namespace tessavue
