/*
 * Forks a helper program, keeps its pid and an optional pipe from it, and makes sure the child is
 * signalled and reaped when its owner goes away. The X server and bus starters build on this: they
 * launch the program with descriptor 3 as the reporting pipe, and the first line read from it both
 * proves that the program is up and tells tests where to connect. Ownership is a single pid that
 * becomes -1 once the child is reaped or moved elsewhere, which turns later stops into no-ops. The
 * temporary folder ties a directory's lifetime to an object in the same way.
 */
#include "tests/support/service_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace tessavue::testing {

// A result means only that the fork worked. If the program can't be executed, the child exits with
// 127, which shows up later as an exit status or as a `readLine` that returns nothing.
std::optional<ServiceProcess> ServiceProcess::start(const std::vector<std::string>& argv,
                                                    const std::vector<std::string>& environment,
                                                    std::optional<int> readFdNumber,
                                                    const std::string& standardInput) {
  int fds[2] = {-1, -1};
  // Close-on-exec keeps stray pipe ends out of this child and out of services started later; an
  // inherited write end would hold back end of file.
  if (readFdNumber && pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  int input[2] = {-1, -1};
  if (pipe2(input, O_CLOEXEC) != 0) return std::nullopt;

  std::vector<std::string> environmentStrings;
  for (char** entry = environ; *entry; ++entry) environmentStrings.emplace_back(*entry);
  for (const auto& added : environment) {
    // The '=' stays in the name, so adding "PATH=/x" replaces "PATH=..." but leaves "PATHEXT=..."
    // alone.
    const auto name = added.substr(0, added.find('=') + 1);
    std::erase_if(environmentStrings, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    environmentStrings.push_back(added);
  }
  // These pointers refer into the strings, so the string vectors must not change from here on.
  // Building them before the fork leaves the child with only system calls to make.
  std::vector<char*> envp;
  for (auto& e : environmentStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // A test that crashes must not leave its services behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // In its own process group, the child doesn't get a Ctrl-C typed at the test's terminal.
    setpgid(0, 0);
    dup2(input[0], STDIN_FILENO);
    if (readFdNumber) {
      if (fds[1] != *readFdNumber) {
        dup2(fds[1], *readFdNumber);
      } else {
        // The descriptor already has the wanted number. dup2 onto itself would leave close-on-exec
        // set, so the flag is cleared by hand; a real dup2 copy starts without it.
        fcntl(fds[1], F_SETFD, 0);
      }
    }
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
    execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(input[0]);
  if (!standardInput.empty()) {
    [[maybe_unused]] auto written = write(input[1], standardInput.data(), standardInput.size());
  }
  // Closing the last write end gives the child end of file on its standard input.
  close(input[1]);
  ServiceProcess process;
  process.child = pid;
  if (readFdNumber) {
    // With our copy closed, `readLine` sees end of file as soon as the child's side is gone
    // instead of waiting out its timeout.
    close(fds[1]);
    process.pipeRead = fds[0];
  }
  return process;
}

ServiceProcess::ServiceProcess(ServiceProcess&& other) noexcept
    : child(other.child),
      pipeRead(other.pipeRead),
      buffered(std::move(other.buffered)),
      exitStatus(other.exitStatus) {
  other.child = -1;
  other.pipeRead = -1;
}

ServiceProcess& ServiceProcess::operator=(ServiceProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far must be ended first, or its pid would be overwritten and nobody would
    // reap it.
    stop();
    child = other.child;
    pipeRead = other.pipeRead;
    buffered = std::move(other.buffered);
    exitStatus = other.exitStatus;
    other.child = -1;
    other.pipeRead = -1;
  }
  return *this;
}

ServiceProcess::~ServiceProcess() { stop(); }

// The deadline covers the whole call, however many reads it takes. Bytes after the newline stay
// buffered: "99\nab" returns "99" and keeps "ab" for the next call.
std::optional<std::string> ServiceProcess::readLine(double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  while (true) {
    const auto newline = buffered.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered.substr(0, newline);
      buffered.erase(0, newline + 1);
      return line;
    }
    if (pipeRead < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait forever, so an expired deadline has to return here.
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{pipeRead, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[256];
    const ssize_t got = read(pipeRead, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffered.append(chunk, static_cast<std::size_t>(got));
  }
}

// Forgets the pid, since the system may give a reaped number to another process. A child ended by
// SIGKILL (9) is recorded as 137.
void ServiceProcess::reaped(int status) {
  child = -1;
  exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Also reaps a child that has ended, so `pid()` may turn to -1 after this call.
bool ServiceProcess::running() {
  if (child <= 0) return false;
  int status = 0;
  if (waitpid(child, &status, WNOHANG) == child) {
    reaped(status);
    return false;
  }
  return true;
}

// Leaves the child running on timeout, unlike `wait`. A status that `running` recorded earlier is
// still returned.
std::optional<int> ServiceProcess::waitForExit(double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exitStatus;
}

void ServiceProcess::stop() {
  if (pipeRead >= 0) {
    close(pipeRead);
    pipeRead = -1;
  }
  if (child <= 0) return;
  kill(child, SIGTERM);
  // 50 polls of 20 ms give the child about one second to end after SIGTERM.
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      child = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(child, SIGKILL);
  int status = 0;
  // Blocking is fine here because SIGKILL can't be caught or ignored.
  waitpid(child, &status, 0);
  child = -1;
}

std::optional<int> ServiceProcess::wait(double timeoutSeconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (child > 0) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      child = -1;
      if (!WIFEXITED(status)) return std::nullopt;
      return WEXITSTATUS(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reached on timeout, or at once when there was no child left to wait for.
  stop();
  return std::nullopt;
}

std::optional<XvfbServer> XvfbServer::start(const std::string& screen) {
  return launch(screen, std::nullopt);
}

std::optional<XvfbServer> XvfbServer::startOnOwnNumber(const std::string& screen) {
  // Servers started with -displayfd take the lowest free number; thousands of them never run at
  // once. Another process whose id falls on the same number makes the next one be tried.
  const int base = 2000 + static_cast<int>(::getpid() % 30000) * 2;
  // Steps of two give each id its own pair: 31234 % 30000 is 1234, so 4468 is tried, then 4469.
  for (int number = base; number < base + 2; ++number) {
    if (auto server = launch(screen, number)) return server;
  }
  return std::nullopt;
}

// Without a number, Xvfb picks a free one itself; either way it reports the number on the pipe
// once it is ready.
std::optional<XvfbServer> XvfbServer::launch(const std::string& screen, std::optional<int> number) {
  constexpr int displayFd = 3;
  std::vector<std::string> argv{"Xvfb"};
  if (number) argv.push_back(":" + std::to_string(*number));
  argv.insert(argv.end(), {"-displayfd", std::to_string(displayFd), "-screen", "0"});
  argv.push_back(screen);
  for (const char* argument : {"-noreset", "-nolisten", "tcp"}) argv.emplace_back(argument);
  auto process = ServiceProcess::start(argv, {}, displayFd);
  if (!process) return std::nullopt;
  auto line = process->readLine(15.0);
  // Returning here destroys `process`, which stops a server that never reported.
  if (!line || line->empty()) return std::nullopt;
  XvfbServer server;
  server.name = ":" + *line;
  server.server = std::move(*process);
  return server;
}

// `--nofork` matters: the daemon stays our direct child, so the pid we hold is the one to signal
// and reap.
std::optional<DBusDaemon> DBusDaemon::start() {
  constexpr int addressFd = 3;
  auto process = ServiceProcess::start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                        "--print-address=" + std::to_string(addressFd)},
                                       {}, addressFd);
  if (!process) return std::nullopt;
  auto line = process->readLine(15.0);
  if (!line || line->empty()) return std::nullopt;
  DBusDaemon bus;
  bus.busAddress = *line;
  bus.daemon = std::move(*process);
  return bus;
}

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessavue-test-XXXXXX").string();
  // mkdtemp fills in the X's in place. If it fails, `folder` stays empty, and so does `path()`.
  if (mkdtemp(pattern.data()) != nullptr) folder = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  if (folder.empty()) return;
  // With an error code, a file that can't be removed doesn't throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace tessavue::testing
