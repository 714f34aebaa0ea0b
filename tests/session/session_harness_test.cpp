// Runs session-harness as a child process and pairs a test phone through its standard input and
// output, as an outside test driver would.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/phone/phone_client.hpp"
#include "tests/session/session_harness_driver.hpp"

namespace tessavue::testing {
namespace {

using nlohmann::json;

// Follows one phone from pairing to disconnect, checking both the events the harness prints and
// the messages the phone receives.
TEST(SessionHarness, PairsAPhoneThroughItsStandardInputAndOutput) {
  // Port 0 leaves the choice of port to the system, so the test cannot collide with a listener
  // already running.
  SessionHarnessDriver harness({"--port", "0", "--no-advertise"});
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
  // The harness must show the same code as the phone's own session holds, which is what a user
  // would compare.
  EXPECT_EQ((*shown)["code"], phone->session().code());
  EXPECT_EQ((*shown)["name"], "Harness Pixel");
  EXPECT_EQ((*shown)["confirmed"], false);
  phone->sendSealed({{"type", "confirm"}});
  // The same event comes a second time, now with confirmed true, after the phone's "confirm".
  const auto confirmed = harness.nextEvent("pairing");
  ASSERT_TRUE(confirmed);
  EXPECT_EQ((*confirmed)["confirmed"], true);

  harness.send({{"op", "approve"}, {"session", (*confirmed)["session"]}});
  const auto remembered = phone->receiveApprovalAndTrust();
  ASSERT_TRUE(remembered);
  // Asked for before "approved", because nextEvent drops what it skips and the device list is
  // printed first.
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
  // The base64 text stands for the six bytes of picture: two groups of three, hence eight
  // characters and no padding.
  harness.send({{"op", "frame"}, {"session", (*confirmed)["session"]}, {"jpeg", "/9gBAv/Z"}});
  const auto frame = phone->receiveSealed();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind, 2);
  EXPECT_EQ(frame->body, picture);

  // A null session names no phone in particular, yet the one connected is closed with the given
  // reason.
  harness.send({{"op", "disconnect"}, {"session", nullptr}, {"reason", "Bye."}});
  const auto closed = harness.nextEvent("closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["reason"], "Bye.");
  EXPECT_TRUE(phone->waitForClose());

  // End of input alone must make the harness report that it stopped and exit with 0.
  harness.closeInput();
  const auto stopped = harness.nextEvent("listening");
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["listening"], false);
  EXPECT_EQ(harness.wait(5.0), 0);
}

TEST(SessionHarness, RefusesBadArguments) {
  // parseOptions refuses the store name, so main returns 2 before any hosting begins.
  SessionHarnessDriver harness({"--store", "cloud"});
  EXPECT_EQ(harness.wait(5.0), 2);
}

}  // namespace
}  // namespace tessavue::testing
