/*
 * Builds the host model and everything that shows or drives it, then keeps them alive until the
 * process ends. Services are created first and handed to the model; the bridge, the QML engine and
 * the tray are built on top, and teardown runs the other way. Model signals end up as log lines,
 * with an error held back for a moment so that a status change can add the port to it. The quit
 * paths meet in one guarded stop, and quitting from the menu or by signal also waits briefly for
 * the listener to close.
 */
#include "app/program/tessavue_app.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTimer>

#include "app/program/host_services_default.hpp"
#include "app/interface/meeting_bridge.hpp"
#include "app/interface/microphone_setup.hpp"
#include "app/meeting/microphone_component_verifier.hpp"
#include "app/interface/capture_preview_source.hpp"
#include "app/interface/host_bridge.hpp"
#include "app/interface/host_theme.hpp"
#include "app/interface/menu_content.hpp"
#include "common/log.hpp"
#include "platform/linux/logind_sleep_monitor.hpp"
#include "platform/linux/portal_color_scheme_monitor.hpp"
#include "platform/termination_signals.hpp"

namespace tessavue {
namespace {

// How long quitting waits for the session host to close the phone's connection and its listener.
constexpr int quitGraceMilliseconds = 2000;
constexpr int quitPollMilliseconds = 20;

}  // namespace

TessavueApp::TessavueApp(const ProgramOptions& options, QObject* parent)
    : QObject(parent), requestedPort(options.port) {
  HostTheme::shared().setColorSchemeMonitor(std::make_unique<PortalColorSchemeMonitor>());

  HostServiceOptions serviceOptions;
  serviceOptions.listenerPort = options.port;
  serviceOptions.advertise = options.advertise;
  serviceOptions.sleepMonitor = std::make_shared<LogindSleepMonitor>();
  auto made = std::make_unique<DefaultHostServices>(mainQueue, std::move(serviceOptions));
  // The raw pointer is taken before ownership moves into the model, so it is valid only while
  // hostModel lives.
  services = made.get();
  hostModel = std::make_unique<HostModel>(std::move(made), mainQueue);

  std::unique_ptr<CapturePreviewSource> preview;
  if (services->screenCapture()) {
    preview = makeScreenCapturePreviewSource(*services->screenCapture());
  }
  bridge = std::make_unique<HostBridge>(*hostModel, mainQueue, services->launchAtLogin(),
                                        std::move(preview));
  attachMeetingMode();
  engine = std::make_unique<QQmlEngine>();
  engine->addImportPath(QStringLiteral("qrc:/qt/qml"));

  tray = std::make_unique<TrayMenu>(
      *hostModel, [this] { openWindow(); }, [this] { quit(); });

  connect(hostModel.get(), &HostModel::isListeningChanged, this, &TessavueApp::reportListening);
  connect(hostModel.get(), &HostModel::lastErrorChanged, this, &TessavueApp::errorChanged);
  connect(hostModel.get(), &HostModel::statusChanged, this, &TessavueApp::statusChanged);
  // The window system's quit (the session ending, for one) ends the loop without our menu.
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
          &TessavueApp::stopHostingForQuit);
  signalWatch = watchTerminationSignals([this](int) { quit(); });
}

void TessavueApp::attachMeetingMode() {
  if (auto* meeting = services->meetingCoordinator()) MeetingBridge::shared().attach(meeting);
  auto setup = defaultMicrophoneSetupServices();
  // The guide reveals the microphone component only once its signature has been checked.
  setup.verify = [verifier = std::make_shared<MicrophoneComponentVerifier>()](
                     const std::string& path) -> std::optional<std::string> {
    try {
      verifier->verify(path);
      // An empty result means the component passed; otherwise the text is the reason the verifier
      // threw.
      return std::nullopt;
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  };
  MeetingBridge::shared().setMicrophoneSetup(std::move(setup));
}

TessavueApp::~TessavueApp() {
  stopHostingForQuit();
  // The window hides as it is destroyed, when it is no longer a QQuickWindow: its visibility
  // handler must not run then.
  if (window) window->disconnect(this);
  // The window goes before the engine that runs its QML and before the bridge it uses as its
  // model.
  delete window.data();
  engine.reset();
  tray.reset();
  // The coordinator comes from the services the model owns, so the shared bridge must let go of it
  // before hostModel is reset.
  MeetingBridge::shared().attach(nullptr);
  bridge.reset();
  hostModel.reset();
}

void TessavueApp::openWindow() {
  if (!window) {
    QQmlComponent component(engine.get());
    component.setData("import Tessavue.Interface\nHostWindow {}\n", QUrl());
    QObject* made = component.createWithInitialProperties(
        {{QStringLiteral("model"), QVariant::fromValue(bridge.get())}});
    // The cast gives null both when creation failed and when the root is not a window; deleting a
    // null object is harmless.
    window = qobject_cast<QQuickWindow*>(made);
    if (!window) {
      delete made;
      logError("The main window could not be made: " + component.errorString().toStdString());
      return;
    }
    // A closed window is dropped, so opening it again starts with fresh view state; hosting goes
    // on without it.
    connect(window.data(), &QWindow::visibleChanged, this, [this](bool visible) {
      // Deletion is deferred because the window is still emitting this signal; once it is gone the
      // QPointer reads null and openWindow builds a new one.
      if (!visible && window) window->deleteLater();
    });
  }
  window->show();
  window->raise();
  window->requestActivate();
}

void TessavueApp::quit() {
  stopHostingForQuit();
  auto* poll = new QTimer(this);
  poll->setInterval(quitPollMilliseconds);
  connect(poll, &QTimer::timeout, this,
          [this, poll, deadline = QDeadlineTimer(quitGraceMilliseconds)] {
            const LANHost* host = services->sessionHost();
            // LANHost stops on its own queue and its port turns 0 when the listener is torn down.
            // The port is looked at every 20 ms, about 100 times at most before the 2000 ms run
            // out and the loop ends regardless.
            if (host && host->port() != 0 && !deadline.hasExpired()) return;
            poll->stop();
            QCoreApplication::quit();
          });
  poll->start();
}

void TessavueApp::stopHostingForQuit() {
  if (stopped || !hostModel) return;
  // Set before the call, so a second quit path, or the destructor, returns at once.
  stopped = true;
  hostModel->stopHosting();
}

void TessavueApp::reportListening() {
  // The signal also fires when listening ends, which is not logged here.
  if (!hostModel->isListening()) return;
  const LANHost* host = services->sessionHost();
  logInfo(formatLine("Listening on port %u", host ? static_cast<unsigned>(host->port()) : 0U));
}

void TessavueApp::errorChanged() {
  // An earlier error still waiting is written now, or the new one would overwrite it.
  flushPendingError();
  const auto& error = hostModel->lastError();
  if (!error) return;
  // A listener failure sets its status right after the error; until then the line waits.
  pendingError = *error;
  // Queued, so a status change made in the same call comes first; it empties pendingError and this
  // flush then does nothing.
  QMetaObject::invokeMethod(this, &TessavueApp::flushPendingError, Qt::QueuedConnection);
}

void TessavueApp::statusChanged() {
  if (!pendingError || hostModel->status() != hostStatus::waitingForNetwork ||
      hostModel->lastError() != pendingError) {
    return;
  }
  // Uses the requested port, since the host's own port is 0 while nothing is bound.
  writeErrorLine(formatLine("Cannot listen on port %u: %s", static_cast<unsigned>(requestedPort),
                            pendingError->c_str()));
  pendingError.reset();
}

void TessavueApp::flushPendingError() {
  if (!pendingError) return;
  writeErrorLine(*pendingError);
  pendingError.reset();
}

void TessavueApp::writeErrorLine(const std::string& line) {
  // Only consecutive repeats are dropped: A, A, B, A is logged as A, B, A.
  if (line == lastLoggedError) return;
  lastLoggedError = line;
  logError(line);
}

}  // namespace tessavue
