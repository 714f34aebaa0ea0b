#pragma once

// Qt event loops for tests: the process's application object, and waiting on a condition while
// the loop runs.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace tessavue::testing {

// Makes a QCoreApplication for the process unless one exists; it lives until the process ends.
inline void ensureCoreApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "tessavue-test";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

// Runs the event loop until `condition` holds or `milliseconds` have passed; whether it held.
inline bool pumpEventsUntil(const std::function<bool()>& condition, int milliseconds = 10000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!condition()) {
    if (elapsed.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace tessavue::testing
