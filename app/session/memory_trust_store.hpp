#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/session/trusted_device.hpp"

namespace tessavue {

// A remembered-phone store that lives in memory: for tests and for the test harness. It keeps the
// store's rules (valid records only, at most `maximumTrustedDevices`, newest first) and can be told
// to fail the next call of an operation.
class MemoryTrustStore final : public TrustedDeviceStore {
 public:
  enum class Operation { devices, list, read, save, remove };

  std::vector<TrustedDevice> devices() override;
  std::vector<TrustedDeviceInfo> list() override;
  std::optional<TrustedDevice> read(const Bytes& id) override;
  void save(const TrustedDevice& device) override;
  void remove(const Bytes& id) override;

  // The next call of `operation` throws std::runtime_error(`message`) instead of acting.
  void failNext(Operation operation, std::string message);
  std::size_t count() const;

 private:
  void throwIfFailing(Operation operation);

  mutable std::mutex lock;
  std::vector<TrustedDevice> stored;  // newest first
  std::vector<std::pair<Operation, std::string>> failures;
};

}  // namespace tessavue
