#pragma once

// One application per user session: the first launch listens on a local socket in the user's
// runtime folder; a later launch reaches it there, asks it to bring its window to the front, and
// ends. This matters most where the desktop has no tray to reach the running application by.
//
// The socket is open to every program of the user, so the server holds out against ones that
// connect and say nothing: each client has a second to speak, only a few are held at once, and a
// server that Qt closed after a failed accept is made again.

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "common/main_queue.hpp"

namespace tessavue {

// A launch writes its one line as soon as it has connected; a client silent this long is not one.
inline constexpr double singleInstanceClientSeconds = 1.0;
// Launches come one at a time from a person; more at once is some other program, and each one
// held costs a file descriptor. The oldest gives way to the newest, which is likelier to speak.
inline constexpr std::size_t maximumSingleInstanceClients = 16;
// How often the server is checked: Qt closes it (and removes the socket) when an accept fails.
inline constexpr double singleInstanceCheckSeconds = 1.0;

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  // The socket's path: tessavue.socket in `runtimeFolder` (the user's runtime folder when empty).
  // `timers` runs the time limits and checks (the Qt event loop's when none is given); it must
  // outlive this.
  explicit SingleInstance(QString runtimeFolder = {}, MainQueue* timers = nullptr,
                          QObject* parent = nullptr);
  ~SingleInstance() override;

  // Asks a running instance to show its window; true when one answered.
  bool notifyRunning(int timeoutMilliseconds = 1000);
  // Becomes the running instance; `onShow` runs for every later launch. False (and a log line)
  // when the socket cannot be made, in which case the application runs without it.
  bool listen(std::function<void()> onShow);

  const QString& path() const { return socketPath; }
  bool isListening() const { return server && server->isListening(); }
  // Clients connected and not yet answered or dropped.
  std::size_t heldClients() const { return clients.size(); }

 private:
  struct Client {
    QLocalSocket* socket = nullptr;
    std::unique_ptr<TimerHandle> deadline;
  };

  // Listens on the path; with `takeOver`, first removes a socket that no running instance owns.
  bool startListening(bool takeOver);
  void acceptPending();
  void answer(QLocalSocket* socket);
  // Stops holding `socket` and closes it.
  void drop(QLocalSocket* socket);
  void checkListening();

  QString socketPath;
  std::unique_ptr<MainQueue> ownTimers;
  MainQueue& timers;
  std::unique_ptr<QLocalServer> server;
  std::function<void()> showRequested;
  std::deque<Client> clients;  // oldest first
  std::unique_ptr<TimerHandle> listenCheck;
  bool reportedLoss = false;
};

}  // namespace tessavue
