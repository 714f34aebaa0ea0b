// The host model and the real session host on a GNOME Keyring of this test program's own, on a
// private D-Bus bus: the keyring goes away and comes back while a remembered phone visits. The
// user's own bus and keyring are never reached.

#include <libsecret/secret.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/host/lan_host_adapter.hpp"
#include "app/session/keychain_trust_store.hpp"
#include "common/base64.hpp"
#include "tests/host/host_model_fakes.hpp"
#include "tests/session/keychain_keyring_services.hpp"
#include "tests/session/lan_host_rig.hpp"

namespace tessavue::testing {
namespace {

PrivateBusEnvironment* const privateBus = static_cast<PrivateBusEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment));

RigOptions onStore(std::shared_ptr<TrustedDeviceStore> store) {
  RigOptions options;
  options.start = false;  // the model starts hosting itself
  options.store = std::move(store);
  return options;
}

class HostModelOnTheKeyring : public ::testing::Test {
 protected:
  HostModelOnTheKeyring()
      : rig(onStore(store)), h([this](FakeServices& services) {
          services.hostFactory = [this] { return std::make_unique<LANHostAdapter>(rig.host); };
        }) {}

  void TearDown() override { stopKeyring(); }

  void startKeyring() { testing::startKeyring(keyring, home.path(), privateBus->bus->address()); }
  void stopKeyring() { testing::stopKeyring(keyring); }

  // Runs the host's queue and the main queue until neither has anything left to do.
  void settle() {
    for (int round = 0; round < 4; ++round) {
      rig.run();
      h.drain();
    }
  }

  TemporaryFolder home;
  std::optional<GnomeKeyring> keyring;
  std::shared_ptr<KeychainTrustStore> store = std::make_shared<KeychainTrustStore>();
  HostRig rig;
  Harness h;
};

TEST_F(HostModelOnTheKeyring, TheNoticeGoesOnceTheKeyringIsBackAndThePhoneResumes) {
  startKeyring();
  settle();
  ASSERT_TRUE(h.model->isListening());
  const auto device = TrustedDevice::create("Keyring Pixel");
  store->save(device);

  stopKeyring();
  {
    MemoryPhone refused(rig, "Keyring Pixel", device.id);
    refused.handshake();
    settle();
    EXPECT_TRUE(refused.closed());
  }
  const auto error = h.model->lastError();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("read remembered devices"), std::string::npos) << *error;

  startKeyring();
  rig.advance(2.0);  // the host admits a new connection only a while after the last one
  MemoryPhone phone(rig, "Keyring Pixel", device.id);
  const auto challenge = phone.handshake();
  ASSERT_TRUE(challenge);
  ASSERT_EQ((*challenge)["type"], "trustChallenge") << challenge->dump();
  phone.sendSealed({{"type", "resume"},
                    {"proof", base64Encode(phone.session().clientProof(device.secret.view()))}});
  settle();
  EXPECT_TRUE(h.model->isConnected());
  EXPECT_EQ(h.model->lastError(), std::nullopt);
}

}  // namespace
}  // namespace tessavue::testing
