#pragma once

// One application per user session: the first launch listens on a local socket in the user's
// runtime folder; a later launch reaches it there, asks it to bring its window to the front, and
// ends. This matters most where the desktop has no tray to reach the running application by.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace tessavue {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  // The socket's path: tessavue.socket in `runtimeFolder` (the user's runtime folder when empty).
  explicit SingleInstance(QString runtimeFolder = {}, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Asks a running instance to show its window; true when one answered.
  bool notifyRunning(int timeoutMilliseconds = 1000);
  // Becomes the running instance; `onShow` runs for every later launch. False (and a log line)
  // when the socket cannot be made, in which case the application runs without it.
  bool listen(std::function<void()> onShow);

  const QString& path() const { return socketPath; }

 private:
  QString socketPath;
  std::unique_ptr<QLocalServer> server;
  std::function<void()> showRequested;
};

}  // namespace tessavue
