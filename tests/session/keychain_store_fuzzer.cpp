// Feeds arbitrary secret-store items (label, account, secret data) to the remembered-phone store:
// listing, reading and the record's JSON must cope with anything another program could have put
// there. Any outcome but an answer, a skipped item or a thrown store error is a fault.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/session/keychain_trust_store.hpp"
#include "common/base64.hpp"
#include "tests/session/keychain_memory_secret_store.hpp"

namespace {

using namespace tessavue;

// Fields are separated by 0xFF, three to an item: label, account, data.
std::vector<std::string> fields(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF) {
      out.emplace_back();
    } else {
      out.back().push_back(static_cast<char>(data[i]));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  const auto parts = fields(data, size);
  for (std::size_t i = 0; i + 2 < parts.size(); i += 3) {
    // The account field is taken as is when it looks like base64, else as the id's bytes.
    std::string account = parts[i + 1];
    if (account.size() != 24) account = base64Encode(bytesOf(account));
    const auto created = std::chrono::seconds(static_cast<std::int64_t>(i) * 1000);
    secrets->insert({{{"service", KeychainTrustStore::defaultService}, {"account", account}},
                     parts[i],
                     i % 2 == 0 ? std::optional<Date>(Date(created)) : std::nullopt,
                     bytesOf(parts[i + 2])});
  }
  KeychainTrustStore store(secrets, KeychainTrustStore::defaultService);
  for (const auto& info : store.list()) {
    if (info.name.empty()) __builtin_trap();
    if (const auto device = store.read(info.id); device && !device->isValid()) __builtin_trap();
  }
  for (const auto& device : store.devices()) {
    const auto again = TrustedDevice::fromJSONText(device.jsonText());
    if (!again || again->id != device.id || again->secret.bytes() != device.secret.bytes()) {
      __builtin_trap();
    }
  }
  return 0;
}
