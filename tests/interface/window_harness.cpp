/*
 * Runs a QML window inside a test process, on Qt's offscreen platform, over a fake host, a
 * scripted login item and a preview source fed by hand. Constructing a harness prepares the
 * process-wide application first, then builds the bridge, the engine and the window; the window
 * goes first on teardown. A test acts through the fakes or through click, lets settle carry the
 * effects into the window, and reads items by object name or grabs a picture. Qt warnings count as
 * test failures unless an ExpectWarnings object is alive.
 */
#include "tests/interface/window_harness.hpp"

#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <stdlib.h>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlContext>
#include <QTest>
#include <QtPlugin>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "app/interface/host_symbols.hpp"
#include "app/interface/host_theme.hpp"
#include "platform/area_scaling.hpp"

// A statically linked QML plugin has to be referenced by name, or the linker may drop it and the
// module's import fails at run time.
Q_IMPORT_QML_PLUGIN(Tessavue_InterfacePlugin)

// Fontconfig keeps its configuration caches until the process ends; the leak checker of the
// sanitizer build is told so, and reports every other leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tessavue::testing {
namespace {

// Guards the two variables below, since Qt calls the message handler on whichever thread logs.
std::mutex warningLock;
// A count, not a flag, so scopes can nest: with two alive, ending one leaves 1 and warnings are
// still collected.
int expecting = 0;
std::vector<std::string> collected;

void failOnWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  const std::string line = message.toStdString();
  {
    // Released before the failure is reported: the mutex is not recursive, so a message logged
    // while reporting would otherwise deadlock.
    std::lock_guard guard(warningLock);
    if (expecting > 0) {
      collected.push_back(line);
      return;
    }
  }
  ADD_FAILURE() << "Qt warning" << (context.category ? " [" : "")
                << (context.category ? context.category : "") << (context.category ? "]" : "")
                << ": " << line;
}

}  // namespace

void ensureApplication() {
  if (QCoreApplication::instance()) return;
  // The window must never reach a real display, and the software renderer can be grabbed there.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // These variables must be set before the QApplication is constructed, which is when Qt picks its
  // platform.
  qputenv("QT_QUICK_BACKEND", "software");
  qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
  // No desktop settings of the machine running the tests.
  qputenv("QT_QPA_PLATFORMTHEME", "");
  // A runtime folder of this process's own: tests run side by side.
  static std::string runtime = [] {
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/tessavue-window-XXXXXX";
    const char* made = mkdtemp(folder);
    return std::string(made ? made : "/tmp");
  }();
  qputenv("XDG_RUNTIME_DIR", runtime.c_str());
  // QApplication keeps referring to argc and argv, so they are static and outlive this call.
  static int argc = 1;
  static char name[] = "tessavue-window-test";
  static char* argv[] = {name, nullptr};
  // Installed before the application exists, so that warnings from its start-up are caught too.
  qInstallMessageHandler(failOnWarnings);
  new QApplication(argc, argv);  // lives until the process ends, as Qt expects
  HostSymbols::loadFont();
}

ExpectWarnings::ExpectWarnings() {
  std::lock_guard guard(warningLock);
  ++expecting;
}

ExpectWarnings::~ExpectWarnings() {
  std::lock_guard guard(warningLock);
  --expecting;
}

// Empties the list as it returns it. Collected warnings outlive their ExpectWarnings scope and
// wait here for the next caller.
std::vector<std::string> takeExpectedWarnings() {
  std::lock_guard guard(warningLock);
  return std::exchange(collected, {});
}

void FakePreviewSource::publish(std::shared_ptr<const YUV420Image> nextImage, bool nextRunning,
                                std::optional<std::string> nextError) {
  image = std::move(nextImage);
  ++number;
  changedBlocks.clear();
  running = nextRunning;
  error = std::move(nextError);
  // Called last, so a listener sees the new image, number and state together.
  if (onChanged) onChanged();
}

// Keeps running and error as the last publish left them.
void FakePreviewSource::publishChange(std::shared_ptr<const YUV420Image> nextImage,
                                      std::vector<bool> changed) {
  image = std::move(nextImage);
  ++number;
  changedBlocks = std::move(changed);
  if (onChanged) onChanged();
}

TrustedDeviceInfo rememberedPhone(const std::string& name, std::uint8_t seed) {
  TrustedDeviceInfo info;
  info.id = Bytes(16, seed);
  info.name = name;
  return info;
}

BGRAImage testPatternPixels(int width, int height) {
  auto image = BGRAImage::blank(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image.row(y);
    for (int x = 0; x < width; ++x) {
      // For a height of 720 the bar covers rows 241 to 329.
      const bool bar = y > height / 3 && y < height / 3 + height / 8;
      // Blue runs from 120 to 219 across a width of 1280, so the cast to a byte loses nothing.
      row[x * 4 + 0] = static_cast<std::uint8_t>(bar ? 240 : 120 + x * 100 / width);
      row[x * 4 + 1] = static_cast<std::uint8_t>(bar ? 240 : 60 + y * 120 / height);
      row[x * 4 + 2] = static_cast<std::uint8_t>(bar ? 240 : 40);
      row[x * 4 + 3] = 255;
    }
  }
  return image;
}

std::shared_ptr<const YUV420Image> planesOf(const BGRAImage& pixels) {
  auto planes = std::make_shared<YUV420Image>(YUV420Image::blank(pixels.width, pixels.height));
  AreaScaler converter;
  if (!converter.convertToPlanes(pixels.view(), *planes, 0, planes->lumaRows)) {
    throw std::runtime_error("the pattern could not be converted");
  }
  return planes;
}

std::shared_ptr<const YUV420Image> testPattern(int width, int height) {
  return planesOf(testPatternPixels(width, height));
}

// The comma expression creates the application before the host. Members are initialised in
// declaration order, so host must be declared before options, which moves from given.
WindowHarness::WindowHarness(WindowOptions given)
    : host((ensureApplication(), given.configure)), options(std::move(given)) {
  HostTheme::shared().setForcedScheme(options.scheme);

  LaunchAtLoginCollaborators collaborators;
  collaborators.defaults = loginState.defaults;
  collaborators.isInstalledApp = [this] { return loginState.installed; };
  collaborators.serviceStatus = [this] { return loginState.status; };
  collaborators.registerItem = [this] {
    // Throws before anything is changed, so a refused registration alters neither the count nor
    // the status.
    if (loginState.refusal) throw std::runtime_error(*loginState.refusal);
    ++loginState.registrations;
    loginState.status = LoginItemStatus::enabled;
  };
  collaborators.unregisterItem = [this] {
    if (loginState.refusal) throw std::runtime_error(*loginState.refusal);
    ++loginState.unregistrations;
    loginState.status = LoginItemStatus::notRegistered;
  };
  loginController = std::make_unique<LaunchAtLoginController>(std::move(collaborators));

  auto preview = std::make_unique<FakePreviewSource>();
  // The bridge takes ownership below; this plain pointer is valid only while the bridge lives.
  previewSource = preview.get();
  hostBridge = std::make_unique<HostBridge>(*host.model, host.mainQueue, loginController.get(),
                                            std::move(preview));

  engine = std::make_unique<QQmlEngine>();
  engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  createWindow();
}

void WindowHarness::createWindow() {
  QQmlComponent component(engine.get());
  // The two added import lines shift line numbers in QML errors by two against the scene's own
  // text.
  const QByteArray source = options.rootQml.isEmpty()
                                ? QByteArray("import Tessavue.Interface\nHostWindow {}\n")
                                : "import QtQuick\nimport Tessavue.Interface\n" + options.rootQml;
  component.setData(source, QUrl(QStringLiteral("qrc:/tests/window.qml")));
  if (component.isError()) {
    ADD_FAILURE() << component.errorString().toStdString();
    return;
  }
  QObject* made = component.createWithInitialProperties(
      {{QStringLiteral("model"), QVariant::fromValue(hostBridge.get())}});
  // The cast gives null for a root that is not a window; the object then still belongs to this
  // function, which deletes it.
  mainWindow.reset(qobject_cast<QQuickWindow*>(made));
  if (!mainWindow) {
    delete made;
    ADD_FAILURE() << "the window was not created: " << component.errorString().toStdString();
    return;
  }
  mainWindow->resize(options.size);
  mainWindow->show();
  settle();
}

// Only the window is replaced; engine, bridge and host keep their state. Settling in between
// handles work left by the old window before the new one exists.
void WindowHarness::reopen() {
  mainWindow.reset();
  settle();
  createWindow();
}

WindowHarness::~WindowHarness() {
  // The window's bindings use both the engine and the bridge, so it has to go before them.
  mainWindow.reset();
  engine.reset();
  hostBridge.reset();
}

HostViewState& WindowHarness::viewState() {
  // Needs a root object with a view property, so it does not suit a scene whose own root lacks
  // one.
  auto* state =
      mainWindow->property("view").value<QObject*>()->property("viewState").value<QObject*>();
  return *qobject_cast<HostViewState*>(state);
}

void WindowHarness::settle() {
  // Queued work may post events and events may queue work; a few rounds reach quiet.
  int quietRounds = 0;
  // Stops after three rounds in a row without queued work: counts of 2, 0, 1, 0, 0, 0 end after
  // six. The cap of 50 ends the loop even if work keeps queuing itself.
  for (int round = 0; round < 50 && quietRounds < 3; ++round) {
    const std::size_t ran = host.mainQueue.drain();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    quietRounds = ran == 0 ? quietRounds + 1 : 0;
  }
  // Layouts settle when the window polishes its items, as it does before every frame.
  if (mainWindow && mainWindow->isVisible()) {
    // The picture is thrown away; the call is made for the polishing it triggers.
    mainWindow->grabWindow();
  }
}

void WindowHarness::advance(double seconds) {
  host.mainQueue.advance(seconds);
  settle();
}

QObject* WindowHarness::find(const QString& name) const {
  if (!mainWindow) return nullptr;
  // Popups and menus keep their items outside the content item's tree; search from the window.
  std::vector<QObject*> pending{mainWindow.get()};
  while (!pending.empty()) {
    QObject* next = pending.back();
    pending.pop_back();
    if (next->objectName() == name) return next;
    for (QObject* child : next->children()) pending.push_back(child);
    if (auto* item = qobject_cast<QQuickItem*>(next)) {
      for (QQuickItem* child : item->childItems()) {
        // An item whose object parent is this same item was already added by the loop above.
        if (child->parent() != item) pending.push_back(child);
      }
    }
  }
  return nullptr;
}

QQuickItem* WindowHarness::item(const QString& name) const {
  auto* found = qobject_cast<QQuickItem*>(find(name));
  if (!found) ADD_FAILURE() << "no item named " << name.toStdString();
  return found;
}

// Unlike item, reports no failure when nothing is found, so a test can check for absence. An item
// in another window counts as not shown.
bool WindowHarness::shown(const QString& name) const {
  auto* found = qobject_cast<QQuickItem*>(find(name));
  return found && found->isVisible() && found->window() == mainWindow.get();
}

QString WindowHarness::text(const QString& name, const char* property) const {
  QObject* found = find(name);
  if (!found) {
    ADD_FAILURE() << "no object named " << name.toStdString();
    return {};
  }
  // An unknown property also gives an empty string, without a failure.
  return found->property(property).toString();
}

void WindowHarness::click(const QString& name) {
  settle();
  QQuickItem* target = item(name);
  if (!target) return;
  if (!target->isVisible() || target->width() <= 0 || target->height() <= 0) {
    ADD_FAILURE() << name.toStdString() << " is not shown";
    return;
  }
  // An item of 40 by 20 at (100, 50) is clicked at (120, 60). The event goes to the window, so an
  // item lying on top would receive it.
  const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
  QTest::mouseClick(mainWindow.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  settle();
}

QImage WindowHarness::grab() {
  settle();
  return mainWindow->grabWindow();
}

}  // namespace tessavue::testing
