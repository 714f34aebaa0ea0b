#pragma once

// Shared by the session host's fuzzers: a host on the in-memory transport whose identity, and the
// phone's, are fixed, so the session keys are the same for every input and the fuzzer can reach
// past the sealing.

#include <cstdlib>
#include <memory>

#include "app/session/session_crypto.hpp"
#include "tests/session/lan_host_rig.hpp"

namespace tessavue::testing::fuzzing {

inline Bytes fixedBytes(std::uint8_t seed, std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return bytes;
}

// Scalars far below the group order, so both are valid private keys.
inline crypto::P256PrivateKey fixedKey(std::uint8_t low) {
  Bytes scalar(32, 0);
  scalar[0] = 0x11;
  scalar[31] = low;
  return crypto::P256PrivateKey::fromScalar(scalar);
}

inline const TrustedDevice& rememberedDevice() {
  static const TrustedDevice device{
      fixedBytes(0x30, 16), "Remembered", crypto::SecretBytes(fixedBytes(0x60, 32)), {}};
  return device;
}

// A host with one remembered phone and a phone connected to it with fixed keys.
struct FuzzSession {
  explicit FuzzSession(bool remembered) : rig(options()) {
    rig.store->save(rememberedDevice());
    const auto claimed = remembered ? std::optional<Bytes>(rememberedDevice().id) : std::nullopt;
    phone = std::make_unique<MemoryPhone>(rig, "Fuzz Phone", claimed);
    phone->setSession(std::make_unique<phone::PhoneSession>("Fuzz Phone", claimed, fixedKey(0x07),
                                                            fixedBytes(2, 32)));
  }

  static RigOptions options() {
    RigOptions options;
    options.makeIdentity = [] {
      return EphemeralIdentity::fromParts(fixedKey(0x2A), fixedBytes(1, 32));
    };
    return options;
  }

  // Time-outs look at the state the input left; then one connection must have one close at most.
  void finish() {
    rig.advance(1.0);
    while (phone->nextBody()) {
    }
    if (rig.count("closed") > 1) std::abort();
  }

  HostRig rig;
  std::unique_ptr<MemoryPhone> phone;
};

}  // namespace tessavue::testing::fuzzing
