// The host model with the real session host on the in-memory transport: what the window shows
// when a phone's visit meets the remembered-phone store.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/host/lan_host_adapter.hpp"
#include "common/base64.hpp"
#include "tests/host/host_model_fakes.hpp"
#include "tests/session/lan_host_rig.hpp"

namespace tessavue::testing {
namespace {

const std::string storeFailure = "The remembered phones could not be read.";

RigOptions stoppedHost() {
  RigOptions options;
  // The model starts hosting itself.
  options.start = false;
  return options;
}

class HostModelWithSessionHost : public ::testing::Test {
 protected:
  HostModelWithSessionHost()
      : rig(stoppedHost()), h([this](FakeServices& services) {
          services.hostFactory = [this] { return std::make_unique<LANHostAdapter>(rig.host); };
        }) {
    settle();
  }

  // Runs the host's queue and the main queue until neither has anything left to do.
  void settle() {
    for (int round = 0; round < 4; ++round) {
      rig.run();
      h.drain();
    }
  }

  // A remembered phone's handshake up to the host's first sealed message.
  std::optional<nlohmann::json> visit(MemoryPhone& phone) {
    auto first = phone.handshake();
    settle();
    return first;
  }

  HostRig rig;
  Harness h;
};

TEST_F(HostModelWithSessionHost, AResumeThatReadsTheStoreClearsItsEarlierError) {
  ASSERT_TRUE(h.model->isListening());
  const auto device = rememberPhone(*rig.store, "Pixel");

  // The store cannot be read: the phone is turned away and the window says why.
  rig.store->failNext(MemoryTrustStore::Operation::read, storeFailure);
  MemoryPhone refused(rig, "Pixel", device.id);
  visit(refused);
  EXPECT_TRUE(refused.closed());
  EXPECT_EQ(h.model->lastError(), storeFailure);

  // The store works again and the phone comes back by its proof: no notice remains while it is
  // connected, nor after it leaves.
  // The host admits a new connection only a while after the last one ended.
  rig.advance(2.0);
  MemoryPhone phone(rig, "Pixel", device.id);
  const auto challenge = visit(phone);
  ASSERT_TRUE(challenge);
  ASSERT_EQ((*challenge)["type"], "trustChallenge");
  phone.sendSealed({{"type", "resume"},
                    {"proof", base64Encode(phone.session().clientProof(device.secret.view()))}});
  settle();
  // "approved", then the model's access status.
  EXPECT_EQ(phone.sealedTypes().at(0), "approved");
  EXPECT_TRUE(h.model->isConnected());
  EXPECT_EQ(h.model->lastError(), std::nullopt);

  phone.sendSealed({{"type", "disconnect"}});
  settle();
  EXPECT_FALSE(h.model->isConnected());
  EXPECT_EQ(h.model->lastError(), std::nullopt);
}

TEST_F(HostModelWithSessionHost, AReadThatFindsNoRecordAlsoShowsTheStoreWorks) {
  rig.store->failNext(MemoryTrustStore::Operation::read, storeFailure);
  MemoryPhone refused(rig, "Pixel", Bytes(16, 7));
  visit(refused);
  EXPECT_EQ(h.model->lastError(), storeFailure);

  // A phone the store no longer knows goes the pairing road; its read worked all the same.
  rig.advance(2.0);
  MemoryPhone forgotten(rig, "Pixel", Bytes(16, 7));
  const auto first = visit(forgotten);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["type"], "pairRequired");
  EXPECT_EQ(h.model->lastError(), std::nullopt);
}

}  // namespace
}  // namespace tessavue::testing
