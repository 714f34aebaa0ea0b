// Runs session-harness as a child process and pairs a test phone through its standard input and
// output, as an outside test driver would.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "tests/phone/phone_client.hpp"

namespace tessavue::testing {
namespace {

using nlohmann::json;

// The harness with pipes on its standard input and output; killed by its process id if it
// outlives the test.
class HarnessProcess {
 public:
  explicit HarnessProcess(std::vector<std::string> arguments) {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
    child = fork();
    if (child == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      std::vector<char*> argv;
      arguments.insert(arguments.begin(), SESSION_HARNESS_PATH);
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    toChild = input[1];
    fromChild = output[0];
  }
  ~HarnessProcess() {
    closeInput();
    if (child > 0 && !exited) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    if (fromChild >= 0) close(fromChild);
  }

  void send(const json& operation) {
    const std::string line = operation.dump() + "\n";
    ASSERT_EQ(write(toChild, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void closeInput() {
    if (toChild >= 0) close(toChild);
    toChild = -1;
  }

  // The next event line, waiting up to `seconds`.
  std::optional<json> next(double seconds = 5.0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (true) {
      const auto newline = buffered.find('\n');
      if (newline != std::string::npos) {
        const std::string line = buffered.substr(0, newline);
        buffered.erase(0, newline + 1);
        return json::parse(line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return std::nullopt;
      pollfd entry{fromChild, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left)) != 1) return std::nullopt;
      char chunk[4096];
      const ssize_t got = read(fromChild, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffered.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // The next event named `name`, skipping others.
  std::optional<json> nextEvent(const std::string& name) {
    while (auto event = next()) {
      if ((*event)["event"] == name) return event;
    }
    return std::nullopt;
  }
  // Exit status once it ended within `seconds`, else nothing.
  std::optional<int> wait(double seconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return std::nullopt;
  }

 private:
  pid_t child = -1;
  bool exited = false;
  int toChild = -1;
  int fromChild = -1;
  std::string buffered;
};

TEST(SessionHarness, PairsAPhoneThroughItsStandardInputAndOutput) {
  HarnessProcess harness({"--port", "0", "--no-advertise"});
  const auto listening = harness.next();
  ASSERT_TRUE(listening);
  EXPECT_EQ((*listening)["listening"], true);
  EXPECT_TRUE((*listening)["error"].is_null());
  const auto port = (*listening)["port"].get<std::uint16_t>();
  ASSERT_NE(port, 0);

  auto phone = phone::PhoneClient::connect(port);
  ASSERT_TRUE(phone);
  ASSERT_TRUE(phone->beginHandshake("Harness Pixel"));
  const auto shown = harness.nextEvent("pairing");
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["code"], phone->session().code());
  EXPECT_EQ((*shown)["name"], "Harness Pixel");
  EXPECT_EQ((*shown)["confirmed"], false);
  phone->sendSealed({{"type", "confirm"}});
  const auto confirmed = harness.nextEvent("pairing");
  ASSERT_TRUE(confirmed);
  EXPECT_EQ((*confirmed)["confirmed"], true);

  harness.send({{"op", "approve"}, {"session", (*confirmed)["session"]}});
  const auto remembered = phone->receiveApprovalAndTrust();
  ASSERT_TRUE(remembered);
  const auto devices = harness.nextEvent("trustedDevices");
  ASSERT_TRUE(devices);
  ASSERT_EQ((*devices)["devices"].size(), 1u);
  EXPECT_EQ((*devices)["devices"][0]["name"], "Harness Pixel");
  EXPECT_TRUE((*devices)["devices"][0]["createdAt"].is_number());
  EXPECT_TRUE(harness.nextEvent("approved"));

  phone->sendSealed({{"type", "move"}, {"dx", 3}, {"dy", -2}});
  const auto command = harness.nextEvent("command");
  ASSERT_TRUE(command);
  EXPECT_EQ((*command)["message"], (json{{"type", "move"}, {"dx", 3}, {"dy", -2}}));

  harness.send({{"op", "status"},
                {"session", (*confirmed)["session"]},
                {"screenAllowed", true},
                {"inputAllowed", true},
                {"message", "Ready"}});
  const auto status = phone->receiveSealedJSON();
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["type"], "status");
  EXPECT_EQ((*status)["message"], "Ready");
  const Bytes picture = {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
  harness.send({{"op", "frame"}, {"session", (*confirmed)["session"]}, {"jpeg", "/9gBAv/Z"}});
  const auto frame = phone->receiveSealed();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind, 2);
  EXPECT_EQ(frame->body, picture);

  harness.send({{"op", "disconnect"}, {"session", nullptr}, {"reason", "Bye."}});
  const auto closed = harness.nextEvent("closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["reason"], "Bye.");
  EXPECT_TRUE(phone->waitForClose());

  harness.closeInput();
  const auto stopped = harness.nextEvent("listening");
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["listening"], false);
  EXPECT_EQ(harness.wait(5.0), 0);
}

TEST(SessionHarness, RefusesBadArguments) {
  HarnessProcess harness({"--store", "cloud"});
  EXPECT_EQ(harness.wait(5.0), 2);
}

}  // namespace
}  // namespace tessavue::testing
