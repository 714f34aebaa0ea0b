/*
 * Starts the harness with one pipe to its input and one from its output, then trades JSON lines
 * with it. All reading goes through next, which cuts lines out of a shared buffer and adds them to
 * the transcript; until and nextEvent are loops on top of it, so an event they pass over is not
 * returned again. Closing the input asks the child to end, wait collects its status, and the
 * destructor kills a child that was not collected.
 */
#include "tests/session/session_harness_driver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

namespace tessavue::testing {

using nlohmann::json;

SessionHarnessDriver::SessionHarnessDriver(std::vector<std::string> arguments,
                                           std::optional<std::vector<std::string>> environment,
                                           double eventSeconds)
    : eventSeconds(eventSeconds) {
  int input[2];
  int output[2];
  // Close-on-exec keeps the parent's ends out of the child. If the child held the write end of its
  // own input, it would never see end of input. The copies made by dup2 do not carry the flag and
  // survive.
  if (pipe2(input, O_CLOEXEC) != 0) return;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return;
  }
  // Everything the child needs is built before the fork: it only rewires its pipes and runs.
  arguments.insert(arguments.begin(), SESSION_HARNESS_PATH);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environment) {
    for (auto& entry : *environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  child = fork();
  if (child == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    if (environment) {
      execve(argv[0], argv.data(), envp.data());
    } else {
      execv(argv[0], argv.data());
    }
    // Reached only if exec failed. _exit skips the exit handlers and stdio buffers copied from the
    // test process.
    _exit(127);
  }
  // With the child's ends closed here, read reports end of file once the child is gone.
  close(input[0]);
  close(output[1]);
  toChild = input[1];
  fromChild = output[0];
}

SessionHarnessDriver::~SessionHarnessDriver() {
  closeInput();
  if (child > 0 && !exited) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  if (fromChild >= 0) close(fromChild);
}

void SessionHarnessDriver::send(const json& operation) {
  const std::string line = operation.dump() + "\n";
  ASSERT_EQ(write(toChild, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

void SessionHarnessDriver::closeInput() {
  if (toChild >= 0) close(toChild);
  toChild = -1;
}

std::optional<json> SessionHarnessDriver::next(double seconds) {
  if (seconds < 0) seconds = eventSeconds;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
  while (true) {
    // Looked at before the clock, since one read may bring several lines: a line already buffered
    // is returned even if no time is left.
    const auto newline = buffered.find('\n');
    if (newline != std::string::npos) {
      const std::string line = buffered.substr(0, newline);
      buffered.erase(0, newline + 1);
      transcript += line + "\n";
      return json::parse(line, nullptr, /*allow_exceptions=*/false);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || fromChild < 0) return std::nullopt;
    pollfd entry{fromChild, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left)) != 1) return std::nullopt;
    char chunk[4096];
    const ssize_t got = read(fromChild, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffered.append(chunk, static_cast<std::size_t>(got));
  }
}

std::vector<json> SessionHarnessDriver::until(const std::string& name) {
  std::vector<json> events;
  while (auto event = next()) {
    events.push_back(*event);
    if (event->value("event", "") == name) break;
  }
  return events;
}

std::optional<json> SessionHarnessDriver::nextEvent(const std::string& name) {
  auto events = until(name);
  if (events.empty() || events.back().value("event", "") != name) return std::nullopt;
  return events.back();
}

std::optional<int> SessionHarnessDriver::wait(double seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
  while (child > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      // The child is now reaped and its id may be reused, so the destructor must not signal it.
      exited = true;
      // A child ended by a signal has no exit status and gives -1.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(10000);
  }
  return std::nullopt;
}

}  // namespace tessavue::testing
