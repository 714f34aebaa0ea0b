#include "platform/linux/freedesktop_desktop_files.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <atomic>

namespace tessavue {
namespace {

const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString fileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString fileManagerInterface = QStringLiteral("org.freedesktop.FileManager1");
// A file manager that is activated on demand may take a while to start; beyond this the
// opener is used instead.
constexpr int showItemsTimeoutMilliseconds = 10000;

QString privateConnectionName() {
  static std::atomic<unsigned> next{0};
  return QStringLiteral("tessavue-desktop-files-%1").arg(next++);
}

QString localPath(const std::filesystem::path& path) {
  return QString::fromStdString(path.lexically_normal().string());
}

}  // namespace

FreedesktopDesktopFiles::FreedesktopDesktopFiles(std::optional<std::string> busAddress,
                                                 QString opener)
    : busAddress(std::move(busAddress)),
      connectionName(privateConnectionName()),
      opener(std::move(opener)) {}

FreedesktopDesktopFiles::~FreedesktopDesktopFiles() {
  if (busAddress) QDBusConnection::disconnectFromBus(connectionName);
}

void FreedesktopDesktopFiles::showItem(const std::filesystem::path& item) {
  const std::filesystem::path folder = item.parent_path();
  QDBusConnection bus = busAddress ? QDBusConnection::connectToBus(
                                         QString::fromStdString(*busAddress), connectionName)
                                   : QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openFolder(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      fileManagerService, fileManagerPath, fileManagerInterface, QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(localPath(item)).toString(QUrl::FullyEncoded)}
       << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, showItemsTimeoutMilliseconds));
  // Without a file manager on the bus, its folder opens instead so the user still finds it.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [opener = opener, folder](QDBusPendingCallWatcher* finished) {
                     if (finished->isError()) {
                       QProcess::startDetached(opener, {localPath(folder)});
                     }
                     finished->deleteLater();
                   });
}

std::unique_ptr<DesktopFiles> makeDesktopFiles() {
  return std::make_unique<FreedesktopDesktopFiles>();
}

bool FreedesktopDesktopFiles::openFolder(const std::filesystem::path& folder) {
  // An argument list, never a shell: the path reaches the opener as one argument, whatever it
  // holds.
  return QProcess::startDetached(opener, {localPath(folder)});
}

}  // namespace tessavue
