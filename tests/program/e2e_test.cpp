// The whole desktop side with a phone on loopback: the real session host (remembering phones in
// memory), screen capture and remote input on a private Xvfb, the host model on the Qt event loop.
// The test phone pairs, the model approves, the phone gets its status and frames, its commands
// move the pointer, and a disconnect on the desktop resets everything.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/host/host_model.hpp"
#include "app/program/host_services_default.hpp"
#include "app/host/launch_at_login_controller.hpp"
#include "app/host/qt_main_queue.hpp"
#include "app/session/memory_trust_store.hpp"
#include "platform/defaults.hpp"
#include "platform/x11_display.hpp"
#include "tests/phone/phone_client.hpp"
#include "tests/support/service_process.hpp"

// Last: Xlib's macros (Status, Bool, None) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace tessavue::testing {
namespace {

constexpr double waitSeconds = 10.0;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "e2e_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs the event loop until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, double seconds = waitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The phone's next sealed message that satisfies `wanted`, reading while the event loop runs.
std::optional<phone::Opened> receiveUntil(phone::PhoneClient& client,
                                          const std::function<bool(const phone::Opened&)>& wanted) {
  std::optional<phone::Opened> found;
  pumpUntil([&] {
    if (auto opened = client.receiveSealed(0.02); opened && wanted(*opened)) found = opened;
    return found.has_value();
  });
  return found;
}

bool isStatus(const phone::Opened& opened, bool screenAllowed) {
  if (opened.kind != 1) return false;
  const auto message =
      nlohmann::json::parse(opened.body.begin(), opened.body.end(), nullptr, false);
  return message.is_object() && message.value("type", "") == "status" &&
         message.value("screenAllowed", !screenAllowed) == screenAllowed;
}

struct Pointer {
  int x = 0;
  int y = 0;
};

std::optional<Pointer> pointerOn(const X11Connection& display) {
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root, &child, &rootX, &rootY,
                     &windowX, &windowY, &mask)) {
    return std::nullopt;
  }
  return Pointer{rootX, rootY};
}

bool near(const std::optional<Pointer>& location, int x, int y) {
  return location && std::abs(location->x - x) <= 1 && std::abs(location->y - y) <= 1;
}

TEST(EndToEnd, PhonePairsIsApprovedSeesTheScreenControlsThePointerAndIsDisconnected) {
  application();
  auto xvfb = XvfbServer::start("640x480x24");
  ASSERT_TRUE(xvfb);
  auto display = X11Connection::open(xvfb->display());
  ASSERT_TRUE(display);

  QtMainQueue mainQueue;
  auto trustStore = std::make_shared<MemoryTrustStore>();
  HostServiceOptions options;
  options.displayName = xvfb->display();
  options.listenerPort = 0;  // any free port: parallel runs never collide
  options.advertise = false;
  options.trustStore = trustStore;
  options.makeLaunchAtLogin = [] {
    // Never the user's own login item or settings.
    return std::make_unique<LaunchAtLoginController>(
        LaunchAtLoginCollaborators{std::make_shared<MemoryDefaults>(), [] { return false; },
                                   [] { return LoginItemStatus::notRegistered; }, [] {}, [] {}});
  };
  auto made = std::make_unique<DefaultHostServices>(mainQueue, options);
  auto* services = made.get();
  auto model = std::make_unique<HostModel>(std::move(made), mainQueue);

  ASSERT_TRUE(pumpUntil([&] { return model->isListening(); }));
  EXPECT_EQ(model->status(), "Waiting for your Vela");
  const auto port = services->sessionHost()->port();
  ASSERT_NE(port, 0);

  auto client = phone::PhoneClient::connect(port);
  ASSERT_TRUE(client);
  const auto first = client->beginHandshake("Test Phone");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value("type", ""), "pairRequired");
  ASSERT_TRUE(pumpUntil([&] { return model->pairingCode().has_value(); }));
  EXPECT_EQ(model->pairingCode(), client->session().code());
  EXPECT_EQ(model->status(), "Enter this code on your Vela");

  ASSERT_TRUE(client->sendSealed({{"type", "confirm"}}));
  ASSERT_TRUE(pumpUntil([&] { return model->awaitingApproval(); }));
  EXPECT_EQ(model->status(), "Approve Test Phone to begin");

  model->approvePairing();
  const auto remembered = client->receiveApprovalAndTrust();
  ASSERT_TRUE(remembered);
  EXPECT_EQ(trustStore->count(), 1u);
  ASSERT_TRUE(pumpUntil([&] { return model->isConnected(); }));
  EXPECT_EQ(model->status(), "Connected to Test Phone");
  EXPECT_EQ(model->trustedDevices().size(), 1u);

  ASSERT_TRUE(receiveUntil(*client, [](const phone::Opened& o) { return isStatus(o, true); }))
      << "the screen is allowed once capture runs";
  const auto frame = receiveUntil(*client, [](const phone::Opened& o) { return o.kind == 2; });
  ASSERT_TRUE(frame);
  ASSERT_GE(frame->body.size(), 2u);
  EXPECT_EQ(frame->body[0], 0xFF);
  EXPECT_EQ(frame->body[1], 0xD8) << "a JPEG";

  // A tap at a quarter across and three quarters down, then a move a tenth of the width right.
  ASSERT_TRUE(client->sendSealed({{"type", "touch"}, {"x", 0.25}, {"y", 0.75}, {"count", 1}}));
  const int tapX = static_cast<int>(0.25 * 639 + 0.5);
  const int tapY = static_cast<int>(0.75 * 479 + 0.5);
  EXPECT_TRUE(pumpUntil([&] { return near(pointerOn(*display), tapX, tapY); }));
  ASSERT_TRUE(client->sendSealed({{"type", "move"}, {"dx", 0.1}, {"dy", 0.0}}));
  EXPECT_TRUE(pumpUntil([&] { return near(pointerOn(*display), tapX + 64, tapY); }));

  model->disconnect();
  EXPECT_TRUE(client->waitForClose());
  EXPECT_TRUE(pumpUntil([&] { return !services->screenCapture()->isRunning(); }));
  EXPECT_FALSE(model->isConnected());
  EXPECT_FALSE(model->sessionID());
  EXPECT_FALSE(model->deviceName());
  EXPECT_FALSE(model->pairingCode());
  EXPECT_TRUE(model->isListening());
  // The host's close of the session arrives after the reset and changes nothing.
  pumpUntil([] { return false; }, 0.3);
  EXPECT_EQ(model->status(), "Waiting for your Vela");

  model->stopHosting();
  EXPECT_EQ(model->status(), "Sharing is off");
  model.reset();
  pumpUntil([] { return false; }, 0.1);
}

}  // namespace
}  // namespace tessavue::testing
