#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/bytes.hpp"
#include "common/date.hpp"
#include "platform/crypto.hpp"

namespace tessavue {

// The most phones remembered at once.
constexpr std::size_t maximumTrustedDevices = 20;
constexpr std::size_t trustedDeviceIDSize = 16;
constexpr std::size_t trustedDeviceSecretSize = 32;
constexpr std::size_t trustedDeviceNameLimit = 80;  // user-perceived characters

// A phone the user approved: its identity in the handshake and the key of its reconnection proofs.
struct TrustedDevice {
  Bytes id;
  std::string name;
  crypto::SecretBytes secret;
  Date createdAt;

  // A new record with fresh random id and secret, created now. `name` must already be cleaned.
  // Throws WireError when the random generator fails.
  static TrustedDevice create(const std::string& name);

  bool isValid() const;

  // The stored JSON form: {"id": base64, "name": …, "secret": base64, "createdAt": seconds since
  // 2001-01-01}. All four keys are required when decoding.
  std::string jsonText() const;
  static std::optional<TrustedDevice> fromJSONText(const std::string& text);
};

// A remembered phone as the model and the interface see it: never the secret.
struct TrustedDeviceInfo {
  Bytes id;
  std::string name;
  Date createdAt;

  static TrustedDeviceInfo from(const TrustedDevice& device) {
    return {device.id, device.name, device.createdAt};
  }
  friend bool operator==(const TrustedDeviceInfo&, const TrustedDeviceInfo&) = default;
};

// What the session host needs of the remembered-phone store. Lists are newest first.
class TrustedDeviceStore {
 public:
  virtual ~TrustedDeviceStore() = default;
  virtual std::vector<TrustedDevice> devices() = 0;
  virtual std::vector<TrustedDeviceInfo> list() = 0;
  virtual std::optional<TrustedDevice> read(const Bytes& id) = 0;
  virtual void save(const TrustedDevice& device) = 0;
  virtual void remove(const Bytes& id) = 0;
};

}  // namespace tessavue
