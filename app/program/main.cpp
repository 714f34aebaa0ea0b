// The desktop application's entry: reads the command line, then either hands a second launch to
// the running application or starts it.

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "app/program/command_line.hpp"
#include "app/program/single_instance.hpp"
#include "app/program/tessavue_app.hpp"
#include "platform/system_log.hpp"
#include "app/interface/host_symbols.hpp"
#include "app/interface/menu_content.hpp"
#include "common/log.hpp"

Q_IMPORT_QML_PLUGIN(Tessavue_InterfacePlugin)

namespace {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessavue;
  // Log lines go to standard error and, with their subsystem and category, to the journal.
  installSystemLogSink();
  const auto parsed =
      parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), TESSAVUE_VERSION);
  if (const auto* exit = std::get_if<ProgramExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    return exit->status;
  }
  const auto& options = std::get<ProgramOptions>(parsed);
  if (!hasDisplay()) {
    std::fputs("tessavue: no display to show the window on (DISPLAY is not set).\n", stderr);
    return 1;
  }

  qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
  // The window is still panels and a preview that changes a few times a second: Qt Quick's own
  // renderer repaints only what changed, where GL without a graphics card (Mesa's llvmpipe)
  // redraws the whole window for each preview at a cost beside the stream's own. QT_QUICK_BACKEND
  // still chooses.
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tessavue"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quenby Arc"));
  QApplication::setApplicationVersion(QStringLiteral(TESSAVUE_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("tessavue"));
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(trayIcon(false));
  HostSymbols::loadFont();

  SingleInstance single;
  if (single.notifyRunning()) {
    logInfo("Quenby Arc is already running; its window was brought to the front.");
    return 0;
  }
  TessavueApp tessavue(options);
  single.listen([&tessavue] { tessavue.openWindow(); });
  tessavue.openWindow();
  return QApplication::exec();
}
