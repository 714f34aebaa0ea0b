// The tray menu with a real tray host: a private Xvfb with trayer (an XEmbed system tray) and a
// private session bus without any other tray service, all stopped by their process ids.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "app/interface/menu_content.hpp"
#include "tests/host/host_model_fakes.hpp"
#include "tests/support/qt_events.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue::testing {
namespace {

const Uuid phone = *Uuid::parse("11111111-2222-4333-8444-555555555555");

bool waitUntil(const std::function<bool()>& condition) { return pumpEventsUntil(condition); }

class TrayTest : public ::testing::Test {
 protected:
  // The order matters: the X server and the bus must be up before their addresses go into the
  // environment, and the environment must be complete before QApplication is built, because Qt
  // picks its platform and display there.
  static void SetUpTestSuite() {
    xvfb = XvfbServer::start("800x600x24").value();
    bus = DBusDaemon::start().value();
    runtime.emplace();
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime->path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The result is stored unchecked, and the test asserts on it, so a missing trayer shows up as
    // a failed test with its own message.
    tray = ServiceProcess::start({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                  "request", "--height", "24", "--SetDockType", "true"},
                                 {"DISPLAY=" + xvfb->display()});
    // QApplication keeps references to argc and argv for as long as it lives, so they are static
    // and not locals of this function.
    static int argc = 1;
    static char name[] = "tray_test";
    static char* argv[] = {name, nullptr};
    application = new QApplication(argc, argv);
  }

  static void TearDownTestSuite() {
    // The application goes first, while its X server and bus are still running; a Qt client that
    // loses its display connection can end the whole process.
    delete application;
    application = nullptr;
    if (tray) tray->stop();
    bus->process().stop();
    xvfb->process().stop();
  }

  static inline std::optional<XvfbServer> xvfb;
  static inline std::optional<DBusDaemon> bus;
  static inline std::optional<TemporaryFolder> runtime;
  static inline std::optional<ServiceProcess> tray;
  static inline QApplication* application = nullptr;
};

TEST_F(TrayTest, IconSitsInTheTrayAndTheMenuFollowsTheModel) {
  ASSERT_TRUE(tray) << "trayer did not start";
  ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
      << "the tray host never appeared";

  // Declared before the menu, so the menu is destroyed first and its model outlives it.
  Harness h;
  int opened = 0;
  int quits = 0;
  TrayMenu menu(
      *h.model, [&] { ++opened; }, [&] { ++quits; });
  // The geometry stays empty until the tray host has given the icon a place, so this wait must
  // come before the checks that follow.
  EXPECT_TRUE(waitUntil([&] { return !menu.icon().geometry().isEmpty(); }))
      << "the tray host took the icon";
  auto& content = menu.content();

  EXPECT_EQ(content.statusItem().text(), "Ready when you are");
  EXPECT_FALSE(content.statusItem().isEnabled());
  EXPECT_EQ(content.openItem().text(), "Open Quenby Arc");
  EXPECT_FALSE(content.disconnectItem().isVisible());
  EXPECT_EQ(content.quitItem().text(), "Quit Quenby Arc");
  EXPECT_EQ(content.quitItem().shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_FALSE(menu.showsConnected());
  // The cache key stands for the icon's current contents; keeping it here lets the connected state
  // be compared with the idle one later.
  const qint64 idleIcon = menu.icon().icon().cacheKey();

  h.hostReady();
  EXPECT_EQ(content.statusItem().text(), "Waiting for your Vela");
  EXPECT_EQ(content.hostingItem().text(), "Stop hosting");

  h.connect(phone, "Ada & Bo");
  // Qt reads a single & in an action's text as a shortcut marker, so the name's & must be doubled
  // to be drawn as one.
  EXPECT_EQ(content.statusItem().text(), "Connected to Ada && Bo") << "shown verbatim";
  EXPECT_TRUE(content.disconnectItem().isVisible());
  EXPECT_TRUE(menu.showsConnected());
  EXPECT_NE(menu.icon().icon().cacheKey(), idleIcon) << "the icon changed";
  // Compares the drawn pixels as well, since two icons with the same look can still have different
  // cache keys.
  EXPECT_NE(brandMarkPixmap(22, true).toImage(), brandMarkPixmap(22, false).toImage());

  content.disconnectItem().trigger();
  // Runs the work queued by the disconnect, so the model and the menu are checked after it has
  // taken effect.
  h.drain();
  EXPECT_FALSE(h.model->isConnected());
  EXPECT_FALSE(content.disconnectItem().isVisible());
  EXPECT_FALSE(menu.showsConnected());

  // The same item works both ways: the first trigger stops hosting and relabels it, the second
  // starts hosting again. Quitting below relies on hosting being on at that point.
  content.hostingItem().trigger();
  EXPECT_FALSE(h.model->hostingEnabled());
  EXPECT_EQ(content.hostingItem().text(), "Start hosting");
  content.hostingItem().trigger();
  EXPECT_TRUE(h.model->hostingEnabled());

  content.openItem().trigger();
  EXPECT_EQ(opened, 1);

  // Hosting was already stopped once above, so the count is compared with its value here rather
  // than with a fixed number.
  const int stopsBefore = h.host().stops;
  content.quitItem().trigger();
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(h.host().stops, stopsBefore + 1) << "quitting stopped hosting first";
  EXPECT_FALSE(h.model->hostingEnabled());
}

}  // namespace
}  // namespace tessavue::testing
