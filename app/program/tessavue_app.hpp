#pragma once

// The application: one host model for the process, the main window (opened at start, made anew
// whenever it is opened again after a close) and the tray menu. Closing the window keeps hosting;
// quitting by any way (the menu, the window system, SIGTERM, SIGINT) stops hosting first.

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QWindow>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/program/command_line.hpp"
#include "app/host/host_model.hpp"
#include "app/host/qt_main_queue.hpp"

namespace tessavue {

class DefaultHostServices;
class HostBridge;
class TrayMenu;
class TerminationSignals;

class TessavueApp final : public QObject {
  Q_OBJECT

 public:
  // Needs a running QApplication on this thread.
  explicit TessavueApp(const ProgramOptions& options, QObject* parent = nullptr);
  ~TessavueApp() override;

  // Opens the main window, or brings the open one to the front.
  void openWindow();
  // Stops hosting and ends the event loop.
  void quit();

  HostModel& model() { return *hostModel; }

 private:
  // Binds the meeting page to the coordinator and the microphone guide to the signature check.
  void attachMeetingMode();
  void reportListening();
  void errorChanged();
  void statusChanged();
  void flushPendingError();
  void writeErrorLine(const std::string& line);
  // Runs once, whichever way the application ends.
  void stopHostingForQuit();

  QtMainQueue mainQueue;
  DefaultHostServices* services = nullptr;  // owned by the model
  std::unique_ptr<HostModel> hostModel;
  std::unique_ptr<HostBridge> bridge;
  std::unique_ptr<QQmlEngine> engine;
  // As a QWindow: it reports its last visibility change while it is already being destroyed.
  QPointer<QWindow> window;
  std::unique_ptr<TrayMenu> tray;
  std::unique_ptr<TerminationSignals> signalWatch;
  std::uint16_t requestedPort = 0;
  // The last error line written, so a listener failure retried every few seconds is said once.
  std::string lastLoggedError;
  std::optional<std::string> pendingError;
  bool stopped = false;
};

}  // namespace tessavue
