#include "app/program/single_instance.hpp"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <algorithm>

#include "app/host/qt_main_queue.hpp"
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

SingleInstance::SingleInstance(QString runtimeFolder, MainQueue* given, QObject* parent)
    : QObject(parent),
      socketPath(QDir(runtimeFolderOrDefault(std::move(runtimeFolder)))
                     .filePath(QStringLiteral("tessavue.socket"))),
      ownTimers(given ? nullptr : std::make_unique<QtMainQueue>()),
      timers(given ? *given : *ownTimers) {}

SingleInstance::~SingleInstance() {
  listenCheck.reset();
  while (!clients.empty()) drop(clients.front().socket);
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
  if (!startListening(true)) {
    logError("A second launch cannot reach this one: " + server->errorString().toStdString());
    server.reset();
    return false;
  }
  listenCheck = timers.every(singleInstanceCheckSeconds, [this] { checkListening(); });
  return true;
}

bool SingleInstance::startListening(bool takeOver) {
  server = std::make_unique<QLocalServer>();
  // Only this user may reach it.
  server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptPending);
  if (server->listen(socketPath)) return true;
  if (!takeOver) return false;
  // No instance answered, so a socket left there belongs to one that ended without cleaning up.
  QLocalServer::removeServer(socketPath);
  return server->listen(socketPath);
}

void SingleInstance::acceptPending() {
  while (QLocalSocket* socket = server->nextPendingConnection()) {
    if (clients.size() >= maximumSingleInstanceClients) drop(clients.front().socket);
    socket->setReadBufferSize(maximumRequestBytes);
    QPointer<QLocalSocket> held(socket);
    auto deadline = timers.after(singleInstanceClientSeconds, [this, held] {
      if (held) drop(held);
    });
    clients.push_back({socket, std::move(deadline)});
    connect(socket, &QLocalSocket::readyRead, this, [this, held] {
      if (held) answer(held);
    });
    // A launch may write its line and hang up before the line was read.
    connect(socket, &QLocalSocket::disconnected, this, [this, held] {
      if (!held) return;
      if (held->bytesAvailable() > 0) {
        answer(held);
      } else {
        drop(held);
      }
    });
    // The request may have arrived with the connection.
    if (socket->bytesAvailable() > 0) answer(socket);
  }
}

void SingleInstance::answer(QLocalSocket* socket) {
  const QByteArray request = socket->read(maximumRequestBytes);
  drop(socket);
  if (request.startsWith(showRequest.trimmed()) && showRequested) showRequested();
}

void SingleInstance::drop(QLocalSocket* socket) {
  const auto found = std::find_if(clients.begin(), clients.end(), [socket](const Client& client) {
    return client.socket == socket;
  });
  if (found == clients.end()) return;
  clients.erase(found);  // cancels its deadline
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void SingleInstance::checkListening() {
  if (isListening()) return;
  // Qt removed the socket with the server; whoever made one since then is left alone.
  if (startListening(false)) {
    logInfo("A second launch can reach this one again.");
    reportedLoss = false;
    return;
  }
  if (!reportedLoss) {
    logError("A second launch cannot reach this one for now: " +
             server->errorString().toStdString());
    reportedLoss = true;
  }
}

}  // namespace tessavue
