#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/session/trusted_device.hpp"
#include "platform/secret_store.hpp"

namespace tessavue {

// A failed call of the desktop's secret store.
class KeychainStoreError : public std::runtime_error {
 public:
  static constexpr const char* domain = "com.tessavue.mac.keychain";

  // `operation` is "read", "list", "save" or "remove".
  KeychainStoreError(SecretStatus status, std::string operation);

  SecretStatus status;
  std::string operation;

  SecretStatus code() const { return status; }
  std::string errorDescription() const { return what(); }
  std::string localizedDescription() const { return what(); }
};

// The remembered phones, one secret-store item per phone: attributes service and account (the
// standard base64 of the phone's 16-byte id), the label "Tessavue — <name>" and the record's JSON
// as the secret. Nothing is cached: every call reads or writes the store. Every call of the
// store, from any instance, is serialised by one process-wide lock.
class KeychainTrustStore final : public TrustedDeviceStore {
 public:
  static constexpr const char* defaultService = "com.tessavue.mac.trusted-devices.v2";

  // On the Secret Service of the session bus.
  explicit KeychainTrustStore(std::string service = defaultService);
  // On a given secret store (tests use an in-memory one).
  KeychainTrustStore(std::shared_ptr<SecretStore> secretStore, std::string service);

  const std::string service;
  // Called, on the caller's thread and outside the lock, when the store refuses because it needs
  // the user (locked, or the user refused). Empty by default.
  std::function<void()> onAccessRequired;

  std::vector<TrustedDevice> devices() override { return devices(false); }
  std::vector<TrustedDeviceInfo> list() override;
  std::optional<TrustedDevice> read(const Bytes& id) override { return read(id, false); }
  void save(const TrustedDevice& device) override;
  void remove(const Bytes& id) override;

  // As devices() and read(id), with the store allowed to involve the user when `allowInteraction`.
  std::vector<TrustedDevice> devices(bool allowInteraction);
  std::optional<TrustedDevice> read(const Bytes& id, bool allowInteraction);

  // Lets the store ask the user for access (an unlock prompt), then checks that access now works
  // without asking. The first error is thrown.
  void authorizeAccess();

 private:
  SecretAttributes baseQuery() const;
  SecretAttributes accountQuery(const Bytes& id) const;
  // Turns a non-zero status into KeychainStoreError, calling onAccessRequired first when the store
  // needs the user.
  [[noreturn]] void fail(SecretStatus status, const char* operation) const;

  std::shared_ptr<SecretStore> secretStore;
};

}  // namespace tessavue
