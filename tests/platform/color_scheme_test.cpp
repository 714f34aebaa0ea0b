// The portal's colour scheme on a private bus where the test plays the desktop portal.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QObject>
#include <functional>
#include <memory>

#include "platform/linux/portal_color_scheme_monitor.hpp"
#include "tests/support/qt_events.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The Settings interface as far as the monitor uses it.
class FakePortal final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  // The value `Read` answers with. The tests expect 1 as dark, 2 as light and 0 as no preference.
  unsigned scheme = 1;
  int reads = 0;

 public slots:
  // Answers like the portal: the value's variant inside the reply's variant.
  QDBusVariant Read(const QString& settingNamespace, const QString& key) {
    // Counted before the filter, so a request for another key shows up in `reads` too.
    ++reads;
    if (settingNamespace != "org.freedesktop.appearance" || key != "color-scheme") return {};
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme))));
  }
};

using testing::pumpEventsUntil;

// Events are pumped rather than slept through: the fake portal's replies and the monitor's
// handling need this thread's event loop.
bool waitUntil(const std::function<bool()>& condition) { return pumpEventsUntil(condition, 5000); }

// Long enough for a signal on the private bus to arrive, had it been delivered.
void settle() {
  pumpEventsUntil([] { return false; }, 200);
}

class PortalColorSchemeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ensureCoreApplication(); }

  void SetUp() override {
    bus = testing::DBusDaemon::start();
    ASSERT_TRUE(bus) << "dbus-daemon did not start";
    portal = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "fake-portal"));
    ASSERT_TRUE(portal->isConnected());
    // The object goes up before the name is claimed, so whoever sees the service can already call
    // `Read`.
    ASSERT_TRUE(portal->registerObject(portalPath, &fakePortal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portal->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  }

  void TearDown() override {
    // Qt keeps connections by name, and connectToBus with a known name hands back the existing
    // one, so without the disconnects the next test would get a connection to a stopped daemon.
    // The pointer is reset first because a connection closes once its last reference is gone.
    portal.reset();
    QDBusConnection::disconnectFromBus("fake-portal");
    QDBusConnection::disconnectFromBus("forger");
    if (bus) bus->process().stop();
  }

  // Sends the same kind of message from whichever connection is given, so a forged signal differs
  // from the portal's in its sender alone.
  static void change(QDBusConnection& from, const QString& settingNamespace, unsigned value) {
    auto signal = QDBusMessage::createSignal(portalPath, settingsInterface, "SettingChanged");
    signal << settingNamespace << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(QVariant(value)));
    ASSERT_TRUE(from.send(signal));
  }

  std::optional<testing::DBusDaemon> bus;
  FakePortal fakePortal;
  std::unique_ptr<QDBusConnection> portal;
};

TEST_F(PortalColorSchemeTest, ReadsThePreferenceThenFollowsThePortalsChanges) {
  PortalColorSchemeMonitor monitor(bus->address());
  int changes = 0;
  // Set before events are pumped, so the first read is counted too: the read makes 1, the signal
  // below 2.
  monitor.onChanged = [&] { ++changes; };
  ASSERT_TRUE(waitUntil([&] { return monitor.current().has_value(); }));
  EXPECT_EQ(monitor.current(), ColorScheme::dark);
  EXPECT_EQ(fakePortal.reads, 1);

  change(*portal, "org.freedesktop.appearance", 2);
  ASSERT_TRUE(waitUntil([&] { return monitor.current() == ColorScheme::light; }));
  EXPECT_EQ(changes, 2);

  // Messages from one sender arrive in order, so once 0 has taken effect the foreign setting has
  // been dealt with. Had it counted, `changes` would be 4 rather than 3.
  change(*portal, "org.gnome.desktop.interface", 1);
  change(*portal, "org.freedesktop.appearance", 0);
  ASSERT_TRUE(waitUntil([&] { return monitor.current() == ColorScheme::noPreference; }));
  EXPECT_EQ(changes, 3) << "another namespace's setting changed nothing";
}

TEST_F(PortalColorSchemeTest, IgnoresTheSignalFromAnyoneButThePortal) {
  PortalColorSchemeMonitor monitor(bus->address());
  // Starting from a settled dark means an accepted forgery, which says light, would show.
  ASSERT_TRUE(waitUntil([&] { return monitor.current() == ColorScheme::dark; }));
  auto forger = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "forger");
  ASSERT_TRUE(forger.isConnected());
  change(forger, "org.freedesktop.appearance", 2);
  settle();
  EXPECT_EQ(monitor.current(), ColorScheme::dark);
}

TEST(PortalColorSchemeWithoutPortal, StaysSilent) {
  testing::ensureCoreApplication();
  auto bus = testing::DBusDaemon::start();
  ASSERT_TRUE(bus);
  // Nobody owns the portal's name on this bus, so there is no one to answer a read.
  PortalColorSchemeMonitor monitor(bus->address());
  settle();
  EXPECT_FALSE(monitor.current().has_value());
  bus->process().stop();
}

}  // namespace
}  // namespace tessavue

#include "color_scheme_test.moc"
