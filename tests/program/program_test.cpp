// The tessavue program itself on a private Xvfb and private buses: its command line, the port
// line once listening, a second launch handing over to the first, and SIGTERM ending it cleanly.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/service_process.hpp"

extern char** environ;

namespace tessavue::testing {
namespace {

const char* const program = TESSAVUE_PROGRAM;

// A child with its standard error on a pipe we read line by line.
class Program {
 public:
  Program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    std::vector<std::string> argvStore{program};
    argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The test's entries replace ours of the same name (the first of two would win).
    const auto overridden = [&environment](std::string_view entry) {
      const auto name = entry.substr(0, entry.find('=') + 1);
      return std::any_of(environment.begin(), environment.end(),
                         [&name](const std::string& own) { return own.starts_with(name); });
    };
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
      if (!overridden(*e)) envStore.emplace_back(*e);
    }
    envStore.insert(envStore.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&child, program, &actions, nullptr, argv.data(), envp.data()) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    output = ends[0];
  }
  ~Program() {
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    if (output >= 0) ::close(output);
  }

  // Reads until a line matches `pattern`; everything read is kept in `seen`.
  std::optional<std::smatch> waitFor(const std::regex& pattern, double seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        lines.push_back(buffer.substr(0, end));
        buffer.erase(0, end + 1);
        std::smatch match;
        if (std::regex_search(lines.back(), match, pattern)) return match;
      }
      pollfd watched{output, POLLIN, 0};
      if (::poll(&watched, 1, 100) > 0) {
        char chunk[512];
        const ssize_t got = ::read(output, chunk, sizeof chunk);
        if (got <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(got));
      }
    }
    return std::nullopt;
  }

  // The exit status, waiting at most `seconds`; nothing when it is still running or was killed.
  std::optional<int> exitStatus(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        child = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  std::string everything() {
    // Whatever is still in the pipe (the child has usually ended by now).
    for (;;) {
      pollfd watched{output, POLLIN, 0};
      if (::poll(&watched, 1, 0) <= 0) break;
      char chunk[512];
      const ssize_t got = ::read(output, chunk, sizeof chunk);
      if (got <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all + buffer;
  }

  pid_t child = -1;
  int output = -1;
  std::string buffer;
  std::vector<std::string> lines;
};

TEST(Program, CommandLineAnswersWithoutADisplay) {
  {
    Program help({"--help"}, {"DISPLAY="});
    EXPECT_EQ(help.exitStatus(10), 0);
    EXPECT_NE(help.everything().find("--no-advertise"), std::string::npos);
  }
  {
    Program bad({"--port", "99999"}, {"DISPLAY="});
    EXPECT_EQ(bad.exitStatus(10), 2);
    EXPECT_NE(bad.everything().find("--port needs a number from 0 to 65535"), std::string::npos);
  }
  {
    Program headless({}, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(headless.exitStatus(10), 1);
    EXPECT_NE(headless.everything().find("no display"), std::string::npos);
  }
}

// A private X server, session bus, home and runtime folder for one run of the program.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb = XvfbServer::start("1024x768x24");
    ASSERT_TRUE(xvfb);
    session = DBusDaemon::start();
    ASSERT_TRUE(session);
    ::chmod(runtime.path().c_str(), 0700);
    // Private everything: no real bus, keyring, settings or login item is touched.
    environment = {
        "DISPLAY=" + xvfb->display(),
        "QT_QPA_PLATFORM=xcb",
        "DBUS_SESSION_BUS_ADDRESS=" + session->address(),
        "DBUS_SYSTEM_BUS_ADDRESS=" + session->address(),
        "HOME=" + home.path(),
        "XDG_CONFIG_HOME=" + home.path() + "/config",
        "XDG_DATA_HOME=" + home.path() + "/data",
        "XDG_RUNTIME_DIR=" + runtime.path(),
        // Qt's platform plugins leave a few bytes that the leak check cannot attribute once they
        // are unloaded; the program's own code is checked by the unit tests of its pieces.
        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
    };
  }

  void TearDown() override {
    if (session) session->process().stop();
    if (xvfb) xvfb->process().stop();
  }

  std::optional<XvfbServer> xvfb;
  std::optional<DBusDaemon> session;
  TemporaryFolder home;
  TemporaryFolder runtime;
  std::vector<std::string> environment;
};

TEST_F(ProgramTest, ListensHandsASecondLaunchOverAndEndsOnSigterm) {
  Program first({"--port", "0", "--no-advertise"}, environment);
  ASSERT_GT(first.child, 0);
  const auto listening = first.waitFor(std::regex("Listening on port ([0-9]+)"));
  ASSERT_TRUE(listening) << first.everything();
  EXPECT_GT(std::stoi((*listening)[1]), 0) << "port 0 became a real port";

  Program second({"--port", "0", "--no-advertise"}, environment);
  EXPECT_EQ(second.exitStatus(20), 0) << second.everything();
  EXPECT_NE(second.everything().find("already running"), std::string::npos);

  ASSERT_EQ(::kill(first.child, SIGTERM), 0);
  EXPECT_EQ(first.exitStatus(10), 0) << first.everything();
}

TEST_F(ProgramTest, APortInUseIsSaidOnceAndTheProgramCarriesOn) {
  // Holds a port the way another program would.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  Program program({"--port", port, "--no-advertise"}, environment);
  ASSERT_TRUE(program.waitFor(std::regex("Cannot listen on port " + port + ": .+")))
      << program.everything();
  // The lifecycle retries every two seconds; the same failure is not repeated.
  EXPECT_FALSE(program.waitFor(std::regex("Cannot listen on port"), 4.5));
  ASSERT_EQ(::kill(program.child, SIGTERM), 0);
  EXPECT_EQ(program.exitStatus(10), 0) << program.everything();
  ::close(holder);
}

}  // namespace
}  // namespace tessavue::testing
