#include "app/program/single_instance.hpp"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include "common/log.hpp"

namespace tessavue {
namespace {

const QByteArray showRequest = QByteArrayLiteral("show\n");
// A request is one short line; anything longer is not ours and is dropped.
constexpr qint64 maximumRequestBytes = 64;

QString runtimeFolderOrDefault(QString folder) {
  if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return folder;
}

}  // namespace

SingleInstance::SingleInstance(QString runtimeFolder, QObject* parent)
    : QObject(parent),
      socketPath(QDir(runtimeFolderOrDefault(std::move(runtimeFolder)))
                     .filePath(QStringLiteral("tessavue.socket"))) {}

SingleInstance::~SingleInstance() {
  if (server) server->close();
}

bool SingleInstance::notifyRunning(int timeoutMilliseconds) {
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(timeoutMilliseconds)) return false;
  socket.write(showRequest);
  const bool sent = socket.waitForBytesWritten(timeoutMilliseconds);
  socket.disconnectFromServer();
  return sent;
}

bool SingleInstance::listen(std::function<void()> onShow) {
  showRequested = std::move(onShow);
  server = std::make_unique<QLocalServer>();
  // Only this user may reach it.
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(socketPath)) {
    // No instance answered, so a socket left there belongs to one that ended without cleaning up.
    QLocalServer::removeServer(socketPath);
    if (!server->listen(socketPath)) {
      logError("A second launch cannot reach this one: " + server->errorString().toStdString());
      server.reset();
      return false;
    }
  }
  connect(server.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = server->nextPendingConnection()) {
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      auto answer = [this, client] {
        if (client->property("answered").toBool() || client->bytesAvailable() == 0) return;
        client->setProperty("answered", true);
        const QByteArray request = client->read(maximumRequestBytes);
        if (request.startsWith(showRequest.trimmed()) && showRequested) showRequested();
        client->disconnectFromServer();
      };
      connect(client, &QLocalSocket::readyRead, client, answer);
      // The request may have arrived with the connection.
      answer();
    }
  });
  return true;
}

}  // namespace tessavue
