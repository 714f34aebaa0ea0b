// Runs session-harness with the desktop's secret store as a child process, against a GNOME Keyring
// on a private D-Bus bus that the test starts in a temporary home: a paired phone is remembered in
// the keyring, comes back by its proof after the harness restarts, and is turned to pairing again
// once forgotten. The user's own bus and keyring are never reached: the harness gets an
// environment of our own, not the test's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "tests/phone/phone_client.hpp"
#include "tests/session/keychain_keyring_services.hpp"
#include "tests/session/session_harness_driver.hpp"

namespace tessavue::testing {
namespace {

using nlohmann::json;

constexpr double eventSeconds = 10.0;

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
  std::unique_ptr<SessionHarnessDriver> startHarness() {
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
    auto harness = std::make_unique<SessionHarnessDriver>(
        std::vector<std::string>{"--store", "keyring", "--port", "0", "--no-advertise"},
        std::move(environment), eventSeconds);
    port = 0;
    const auto listening = harness->next();
    if (listening && (*listening)["listening"] == true && (*listening)["error"].is_null()) {
      port = (*listening)["port"].get<std::uint16_t>();
    }
    return harness;
  }

  // Ends the harness by closing its input: hosting stops and the program ends by itself.
  static void stopHarness(SessionHarnessDriver& harness) {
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
