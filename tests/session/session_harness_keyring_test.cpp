// Runs session-harness with the desktop's secret store as a child process, against a GNOME Keyring
// on a private D-Bus bus that the test starts in a temporary home: a paired phone is remembered in
// the keyring, comes back by its proof after the harness restarts, and is turned to pairing again
// once forgotten. The user's own bus and keyring are never reached: the harness gets an
// environment of our own, not the test's.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "tests/phone/phone_client.hpp"
#include "tests/session/keychain_keyring_services.hpp"

namespace tessavue::testing {
namespace {

using nlohmann::json;

constexpr double eventSeconds = 10.0;

// The harness with pipes on its standard input and output and exactly `environment` as its
// environment; killed by its process id if it outlives the test. Every line it printed is kept.
class HarnessProcess {
 public:
  HarnessProcess(std::vector<std::string> arguments, std::vector<std::string> environment) {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) return;
    if (pipe2(output, O_CLOEXEC) != 0) {
      close(input[0]);
      close(input[1]);
      return;
    }
    arguments.insert(arguments.begin(), SESSION_HARNESS_PATH);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    child = fork();
    if (child == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      execve(argv[0], argv.data(), envp.data());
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
  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;

  void send(const json& operation) {
    const std::string line = operation.dump() + "\n";
    ASSERT_EQ(write(toChild, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void closeInput() {
    if (toChild >= 0) close(toChild);
    toChild = -1;
  }

  // The next event line, waiting up to `seconds`.
  std::optional<json> next(double seconds = eventSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (true) {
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

  // Every event up to and including the first one named `name`; the last entry is another event
  // (or the list is empty) if it did not come.
  std::vector<json> until(const std::string& name) {
    std::vector<json> events;
    while (auto event = next()) {
      events.push_back(*event);
      if (event->value("event", "") == name) break;
    }
    return events;
  }
  std::optional<json> nextEvent(const std::string& name) {
    auto events = until(name);
    if (events.empty() || events.back().value("event", "") != name) return std::nullopt;
    return events.back();
  }

  // Exit status once it ended within `seconds`, else nothing.
  std::optional<int> wait(double seconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (child > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return std::nullopt;
  }

  // Everything it printed so far.
  const std::string& printed() const { return transcript; }

 private:
  pid_t child = -1;
  bool exited = false;
  int toChild = -1;
  int fromChild = -1;
  std::string buffered;
  std::string transcript;
};

std::vector<std::string> namesOf(const std::vector<json>& events) {
  std::vector<std::string> names;
  for (const auto& event : events) names.push_back(event.value("event", ""));
  return names;
}

// A private bus, a keyring daemon with a fresh login keyring in a temporary home, and harnesses
// that use only those.
class SessionHarnessKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    auto startedBus = PrivateSessionBus::start();
    ASSERT_TRUE(startedBus) << "dbus-daemon did not start";
    bus = std::move(*startedBus);
  }

  void startKeyring() {
    auto started = GnomeKeyring::start(home.path(), bus->address());
    ASSERT_TRUE(started) << "gnome-keyring-daemon did not start";
    keyring = std::move(*started);
  }

  void TearDown() override {
    if (keyring) keyring->stop();
  }

  // A harness on the keyring; the port it listens on is in `port` once it said so.
  std::unique_ptr<HarnessProcess> startHarness() {
    std::vector<std::string> environment = {
        "HOME=" + home.path(),
        "XDG_DATA_HOME=" + home.path() + "/data",
        "XDG_CONFIG_HOME=" + home.path() + "/config",
        "XDG_CACHE_HOME=" + home.path() + "/cache",
        "XDG_RUNTIME_DIR=" + home.path() + "/runtime",
        "DBUS_SESSION_BUS_ADDRESS=" + bus->address(),
    };
    // The sanitizers' settings, as the test got them.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name))
        environment.push_back(name + ("=" + std::string(value)));
    }
    auto harness = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--store", "keyring", "--port", "0", "--no-advertise"},
        std::move(environment));
    port = 0;
    const auto listening = harness->next();
    if (listening && (*listening)["listening"] == true && (*listening)["error"].is_null()) {
      port = (*listening)["port"].get<std::uint16_t>();
    }
    return harness;
  }

  // Ends the harness by closing its input: hosting stops and the program ends by itself.
  static void stopHarness(HarnessProcess& harness) {
    harness.closeInput();
    const auto stopped = harness.nextEvent("listening");
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["listening"], false);
    EXPECT_EQ(harness.wait(10.0), 0);
  }

  TemporaryFolder home;
  std::optional<PrivateSessionBus> bus;
  std::optional<GnomeKeyring> keyring;
  std::uint16_t port = 0;
};

TEST_F(SessionHarnessKeyring, PhoneIsRememberedAcrossRestartsUntilForgotten) {
  startKeyring();
  phone::Remembered remembered;
  std::string earlierOutput;
  {
    auto harness = startHarness();
    ASSERT_NE(port, 0);
    auto phone = phone::PhoneClient::connect(port);
    ASSERT_TRUE(phone);
    const auto first = phone->beginHandshake("Keyring Pixel");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["type"], "pairRequired");
    const auto shown = harness->nextEvent("pairing");
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["confirmed"], false);
    phone->sendSealed({{"type", "confirm"}});
    const auto confirmed = harness->nextEvent("pairing");
    ASSERT_TRUE(confirmed);
    EXPECT_EQ((*confirmed)["confirmed"], true);

    harness->send({{"op", "approve"}, {"session", (*confirmed)["session"]}});
    const auto trust = phone->receiveApprovalAndTrust();
    ASSERT_TRUE(trust) << "no \"approved\" and \"trusted\"; harness said:\n" << harness->printed();
    remembered = *trust;
    const auto events = harness->until("approved");
    EXPECT_EQ(namesOf(events), (std::vector<std::string>{"trustedDevices", "approved"}));
    ASSERT_FALSE(events.empty());
    const auto& devices = events.front()["devices"];
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["id"], base64Encode(remembered.id));
    EXPECT_EQ(devices[0]["name"], "Keyring Pixel");

    ASSERT_NO_FATAL_FAILURE(stopHarness(*harness));
    EXPECT_TRUE(phone->waitForClose());
    earlierOutput = harness->printed();
  }

  // A new harness process finds the phone in the keyring and takes its proof; no code is shown.
  {
    auto harness = startHarness();
    ASSERT_NE(port, 0);
    harness->send({{"op", "refresh"}});
    const auto listed = harness->nextEvent("trustedDevices");
    ASSERT_TRUE(listed);
    ASSERT_EQ((*listed)["devices"].size(), 1u);
    EXPECT_EQ((*listed)["devices"][0]["id"], base64Encode(remembered.id));
    EXPECT_EQ((*listed)["devices"][0]["name"], "Keyring Pixel");

    auto phone = phone::PhoneClient::connect(port);
    ASSERT_TRUE(phone);
    const auto challenge = phone->beginHandshake("Keyring Pixel", remembered.id);
    ASSERT_TRUE(challenge);
    ASSERT_EQ((*challenge)["type"], "trustChallenge") << challenge->dump();
    EXPECT_EQ((*challenge)["trustedId"], base64Encode(remembered.id));
    ASSERT_TRUE(phone->resume(*challenge, remembered.secret)) << "the host's proof is wrong";
    const auto approved = phone->receiveSealedJSON();
    ASSERT_TRUE(approved);
    EXPECT_EQ((*approved)["type"], "approved");
    const auto events = harness->until("approved");
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"resuming", "approved"}));
    EXPECT_EQ(events[0]["name"], "Keyring Pixel");
    EXPECT_EQ(events[1]["session"], events[0]["session"]);
    phone->sendSealed({{"type", "ping"}});
    EXPECT_EQ(phone->receiveSealedJSON().value_or(json{})["type"], "pong");

    harness->send({{"op", "forget"}, {"id", base64Encode(remembered.id)}});
    const auto afterForget = harness->until("trustedDevices");
    ASSERT_EQ(namesOf(afterForget), (std::vector<std::string>{"closed", "trustedDevices"}));
    EXPECT_EQ(afterForget[0]["reason"], "Device forgotten. Pair again to connect.");
    EXPECT_TRUE(afterForget[1]["devices"].empty());
    EXPECT_TRUE(phone->waitForClose());
    ASSERT_NO_FATAL_FAILURE(stopHarness(*harness));
    earlierOutput += harness->printed();
  }

  // Forgotten in the keyring itself: the next harness knows nothing of the phone, which is sent
  // to pairing instead of being challenged.
  auto harness = startHarness();
  ASSERT_NE(port, 0);
  harness->send({{"op", "refresh"}});
  const auto listed = harness->nextEvent("trustedDevices");
  ASSERT_TRUE(listed);
  EXPECT_TRUE((*listed)["devices"].empty());
  auto phone = phone::PhoneClient::connect(port);
  ASSERT_TRUE(phone);
  const auto answer = phone->beginHandshake("Keyring Pixel", remembered.id);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["type"], "pairRequired");
  const auto events = harness->until("pairing");
  EXPECT_EQ(namesOf(events), (std::vector<std::string>{"pairing"}));
  ASSERT_NO_FATAL_FAILURE(stopHarness(*harness));

  // The phone's secret never shows in what the harnesses printed.
  const std::string all = earlierOutput + harness->printed();
  EXPECT_EQ(all.find(base64Encode(remembered.secret)), std::string::npos);
  EXPECT_EQ(all.find("trustError"), std::string::npos) << all;
}

// With no Secret Service on the bus the phone cannot be remembered: the approval fails as such,
// and the phone is never told it was approved.
TEST_F(SessionHarnessKeyring, ApprovalWithoutASecretServiceIsReportedAndRefused) {
  auto harness = startHarness();
  ASSERT_NE(port, 0);
  auto phone = phone::PhoneClient::connect(port);
  ASSERT_TRUE(phone);
  ASSERT_TRUE(phone->beginHandshake("Keyring Pixel"));
  phone->sendSealed({{"type", "confirm"}});
  ASSERT_TRUE(harness->nextEvent("pairing"));
  const auto confirmed = harness->nextEvent("pairing");
  ASSERT_TRUE(confirmed);
  harness->send({{"op", "approve"}, {"session", (*confirmed)["session"]}});

  const auto events = harness->until("closed");
  ASSERT_EQ(namesOf(events), (std::vector<std::string>{"trustError", "closed"}));
  EXPECT_FALSE(events[0]["text"].get<std::string>().empty());
  EXPECT_EQ(events[1]["reason"],
            "This device could not be remembered. Pair again after checking the Mac.");
  EXPECT_FALSE(phone->receiveApprovalAndTrust());
  EXPECT_TRUE(phone->waitForClose());
  ASSERT_NO_FATAL_FAILURE(stopHarness(*harness));
}

}  // namespace
}  // namespace tessavue::testing
