/*
 * Tests how an item is shown in the file manager over D-Bus, how folders are opened by a helper
 * program, and how the running sound server is recognised by its sockets. The desktop tests use a
 * bus of their own, with a fake file manager on it in one test, and a shell script as opener that
 * records its argument; both answer later, so results are awaited with waitFor. Without the file
 * manager's name on the bus, the same showItem call must end at the opener. The sound server test
 * listens on real Unix sockets in a temporary folder.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/linux/freedesktop_desktop_files.hpp"
#include "platform/sound_server_paths.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

// The file manager's one method the application calls.
class FakeFileManager final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;
  QString startupId;

 public slots:
  // Exported on the bus by name and signature, so the name and both parameter types must match
  // what callers send.
  void ShowItems(const QStringList& uris, const QString& startup) {
    shown = uris;
    startupId = startup;
  }
};

bool waitFor(const std::function<bool()>& done) {
  // Waits on another process (the bus, the opener), not on a time-out of ours.
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) return false;
    // The bus call reaches FakeFileManager through this thread's event loop, so a plain sleep
    // would wait for it in vain.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

std::optional<std::string> readFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  // Keeps a file that cannot be opened apart from an empty one.
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DesktopFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt allows one application object per process and keeps references to argc and argv, so they
    // are static and the object is made once for all tests.
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "desktop-files-test";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);  // lives until the process ends
    }
    bus = testing::DBusDaemon::start();
    ASSERT_TRUE(bus.has_value());
    // An opener that writes the one argument it was given, so the test sees what it received.
    opener = std::filesystem::path(folder.path()) / "opener";
    // $# shows whether the path was split: an intact one gives "/some/folder|1". The script writes
    // to a temporary name and renames it, so once the output exists it is complete. The stream
    // closes at the end of the statement, as Linux will not run a file still open for writing.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > \"$0.out.tmp\" && mv "
                             "\"$0.out.tmp\" \"$0.out\"\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  }

  std::filesystem::path openerOutput() const { return opener.string() + ".out"; }

  testing::TemporaryFolder folder;
  std::optional<testing::DBusDaemon> bus;
  std::filesystem::path opener;
};

TEST_F(DesktopFilesTest, ShowsTheItemSelectedThroughTheFileManagerOnTheBus) {
  QDBusConnection service =
      QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "fake-file-manager");
  FakeFileManager manager;
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                     QDBusConnection::ExportAllSlots));
  // The name comes after the object, so whoever finds the name can already call it.
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  FreedesktopDesktopFiles files(bus->address(), QString::fromStdString(opener.string()));
  // Nothing is created at this path; the space in it must arrive as %20 in the URI.
  const std::filesystem::path item =
      std::filesystem::path(folder.path()) / "with space" / "TessavueMicrophone.driver";
  files.showItem(item);
  ASSERT_TRUE(waitFor([&] { return !manager.shown.isEmpty(); }));
  EXPECT_EQ(manager.shown,
            QStringList{QStringLiteral("file://%1/with%20space/TessavueMicrophone.driver")
                            .arg(QString::fromStdString(folder.path()))});
  // The opener is only the fallback, so it must not have run as well.
  EXPECT_FALSE(std::filesystem::exists(openerOutput()));

  service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
  // Qt keeps the connection under its name, so destroying `service` alone would not close it.
  QDBusConnection::disconnectFromBus("fake-file-manager");
}

TEST_F(DesktopFilesTest, WithoutAFileManagerTheItemsFolderOpensAsOneArgument) {
  FreedesktopDesktopFiles files(bus->address(), QString::fromStdString(opener.string()));
  // A shell would split this name and run its second half, so the opener must receive it whole,
  // with an argument count of 1.
  const std::filesystem::path parent = std::filesystem::path(folder.path()) / "a folder; rm -rf ~";
  files.showItem(parent / "TessavueMicrophone.driver");
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(openerOutput()); }));
  EXPECT_EQ(readFile(openerOutput()), parent.string() + "|1");
}

TEST_F(DesktopFilesTest, OpeningAFolderReportsWhetherTheOpenerStarted) {
  FreedesktopDesktopFiles files(bus->address(), QString::fromStdString(opener.string()));
  EXPECT_TRUE(files.openFolder(folder.path()));
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(openerOutput()); }));
  EXPECT_EQ(readFile(openerOutput()), folder.path() + "|1");

  // An opener that cannot be started is reported by the return value, so there is no output to
  // wait for.
  FreedesktopDesktopFiles missing(bus->address(), QStringLiteral("/nonexistent/opener"));
  EXPECT_FALSE(missing.openFolder(folder.path()));
}

// MARK: The sound server's folder

// A Unix socket listening at `path` until dropped.
struct Listener {
  explicit Listener(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // From here on a client can connect although nothing calls accept: the kernel completes
    // connections up to the backlog by itself.
    EXPECT_EQ(::listen(descriptor, 4), 0);
  }
  // Closing does not delete the socket file, which is what leaves the stale socket in the test
  // below.
  ~Listener() { ::close(descriptor); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int descriptor = -1;
};

TEST(SoundServerPaths, TheServerThatAnswersDecidesTheFolder) {
  testing::TemporaryFolder runtime;
  const std::filesystem::path root = runtime.path();
  EXPECT_EQ(runningSoundServer(root), SoundServer::none);
  EXPECT_EQ(runningSoundServer({}), SoundServer::none);
  {
    // A socket left behind by a server that has gone does not answer.
    Listener stale(root / "pipewire-0");
  }
  EXPECT_EQ(runningSoundServer(root), SoundServer::none);
  {
    Listener pulse(root / "pulse" / "native");
    EXPECT_EQ(runningSoundServer(root), SoundServer::pulseaudio);
    // bind fails when the path exists, so the stale socket has to go first.
    std::filesystem::remove(root / "pipewire-0");
    Listener pipewire(root / "pipewire-0");
    // pipewire-pulse also answers on the PulseAudio socket; PipeWire's own folder wins.
    EXPECT_EQ(runningSoundServer(root), SoundServer::pipewire);
  }

  const std::filesystem::path config = "/home/ada/.config";
  EXPECT_EQ(soundServerConfigurationFolder(SoundServer::pipewire, config),
            config / "pipewire" / "pipewire.conf.d");
  EXPECT_EQ(soundServerConfigurationFolder(SoundServer::pulseaudio, config),
            config / "pulse" / "default.pa.d");
  // With no server answering, PipeWire's folder is the default.
  EXPECT_EQ(soundServerConfigurationFolder(SoundServer::none, config),
            config / "pipewire" / "pipewire.conf.d");
}

}  // namespace
}  // namespace tessavue

#include "desktop_files_test.moc"
