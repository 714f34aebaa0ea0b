#include "app/session/keychain_trust_store.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "app/session/wire_error.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"

namespace tessavue {
namespace {

constexpr const char* serviceAttribute = "service";
constexpr const char* accountAttribute = "account";
// Standard base64 of the 16-byte id, padding included.
constexpr std::size_t accountTextLength = 24;

// The label is the product word, a space, an em dash, a space and the phone's name.
constexpr std::string_view labelPrefix = "Tessavue \u2014 ";
// What the Devices page shows for an item whose label holds no usable name.
constexpr const char* unnamedDeviceName = "Remembered device";

// One lock for every call of the secret store in the program, whichever instance makes it.
std::mutex& keychainLock() {
  static std::mutex lock;
  return lock;
}

// Runs one call of the secret store under the process-wide lock. On this desktop there is no
// global "user interaction" switch to read, set and restore around the call: the wish travels
// with the call itself, so nothing outlives it.
template <typename Call>
auto keychainCall(Call&& call) {
  std::lock_guard guard(keychainLock());
  return call();
}

bool needsUser(SecretStatus status) {
  return status == secret_status::interactionNotAllowed || status == secret_status::authFailed;
}

// The record's JSON text, wiped when dropped.
struct CleansedText {
  std::string text;
  CleansedText() = default;
  explicit CleansedText(std::string value) : text(std::move(value)) {}
  CleansedText(const CleansedText&) = delete;
  CleansedText& operator=(const CleansedText&) = delete;
  ~CleansedText() { crypto::cleanse({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}); }
};

// The 16 bytes an account text stands for, if it is their one canonical encoding.
std::optional<Bytes> idOfAccount(const SecretAttributes& attributes) {
  const auto account = attributes.find(accountAttribute);
  if (account == attributes.end() || account->second.size() != accountTextLength) {
    return std::nullopt;
  }
  return base64DecodeCanonical(account->second, trustedDeviceIDSize);
}

std::string nameOfLabel(const std::optional<std::string>& label) {
  std::string name = sanitizeUtf8(label.value_or(std::string()));
  if (name.starts_with(labelPrefix)) name.erase(0, labelPrefix.size());
  name = trimWhitespaceAndNewlines(removeControlAndFormatCharacters(name));
  if (name.empty()) return unnamedDeviceName;
  return prefixCharacters(name, trustedDeviceNameLimit);
}

}  // namespace

KeychainStoreError::KeychainStoreError(SecretStatus status, std::string operation)
    : std::runtime_error("Quenby Arc couldn\u2019t " + operation +
                         " remembered devices in the keyring. Please try again."),
      status(status),
      operation(std::move(operation)) {}

KeychainTrustStore::KeychainTrustStore(std::string service)
    : KeychainTrustStore(makeLibsecretSecretStore(service, {serviceAttribute, accountAttribute}),
                         service) {}

KeychainTrustStore::KeychainTrustStore(std::shared_ptr<SecretStore> secretStore,
                                       std::string service)
    : service(std::move(service)), secretStore(std::move(secretStore)) {}

SecretAttributes KeychainTrustStore::baseQuery() const { return {{serviceAttribute, service}}; }

SecretAttributes KeychainTrustStore::accountQuery(const Bytes& id) const {
  auto query = baseQuery();
  query.emplace(accountAttribute, base64Encode(id));
  return query;
}

void KeychainTrustStore::fail(SecretStatus status, const char* operation) const {
  if (needsUser(status) && onAccessRequired) onAccessRequired();
  throw KeychainStoreError(status, operation);
}

std::vector<TrustedDevice> KeychainTrustStore::devices(bool allowInteraction) {
  const auto found =
      keychainCall([&] { return secretStore->search(baseQuery(), allowInteraction); });
  if (found.status == secret_status::itemNotFound) return {};
  if (found.status != secret_status::success) fail(found.status, "read");

  std::vector<TrustedDevice> devices;
  for (const auto& item : found.items) {
    const auto id = idOfAccount(item.attributes);
    if (!id) continue;
    // A read error ends the whole listing: a partial list would look like forgotten phones.
    if (auto device = read(*id, allowInteraction)) devices.push_back(std::move(*device));
  }
  std::stable_sort(devices.begin(), devices.end(),
                   [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
  return devices;
}

std::vector<TrustedDeviceInfo> KeychainTrustStore::list() {
  const auto found = keychainCall([&] { return secretStore->search(baseQuery(), false); });
  if (found.status == secret_status::itemNotFound) return {};
  if (found.status != secret_status::success) fail(found.status, "list");

  std::vector<TrustedDeviceInfo> infos;
  for (const auto& item : found.items) {
    auto id = idOfAccount(item.attributes);
    if (!id) continue;
    infos.push_back(
        {std::move(*id), nameOfLabel(item.label), item.created ? *item.created : distantPast()});
  }
  std::stable_sort(infos.begin(), infos.end(),
                   [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
  return infos;
}

std::optional<TrustedDevice> KeychainTrustStore::read(const Bytes& id, bool allowInteraction) {
  if (id.size() != trustedDeviceIDSize) return std::nullopt;
  const auto found =
      keychainCall([&] { return secretStore->readSecret(accountQuery(id), allowInteraction); });
  if (found.status == secret_status::itemNotFound) return std::nullopt;
  if (found.status != secret_status::success) fail(found.status, "read");

  const CleansedText text(stringOf(found.secret.view()));
  auto device = TrustedDevice::fromJSONText(text.text);
  // Undecodable data, an invalid record or another phone's record under this account: not ours.
  if (!device || !device->isValid() || device->id != id) return std::nullopt;
  return device;
}

void KeychainTrustStore::save(const TrustedDevice& device) {
  if (!device.isValid()) throw WireError::invalid("Invalid remembered device.");
  if (list().size() >= maximumTrustedDevices) {
    throw WireError::invalid(
        "You\u2019ve remembered 20 devices. Forget a device in Devices before pairing another.");
  }
  auto attributes = accountQuery(device.id);
  const std::string label = std::string(labelPrefix) + device.name;
  const CleansedText text(device.jsonText());
  const auto status =
      keychainCall([&] { return secretStore->add(label, attributes, viewOf(text.text), false); });
  // Not found is no success for an add: nothing was stored.
  if (status != secret_status::success) fail(status, "save");
}

void KeychainTrustStore::remove(const Bytes& id) {
  if (id.size() != trustedDeviceIDSize) return;
  const auto status = keychainCall([&] { return secretStore->remove(accountQuery(id), false); });
  if (status == secret_status::success || status == secret_status::itemNotFound) return;
  fail(status, "remove");
}

void KeychainTrustStore::authorizeAccess() {
  // Unlocks the remembered phones wherever they are kept ...
  devices(true);
  // ... and the collection new ones go to: with none remembered yet (a locked, empty keyring
  // after an automatic login) nothing above asked for an unlock, and the next save would fail.
  const auto status = keychainCall([&] { return secretStore->unlockDefaultCollection(); });
  if (status != secret_status::success && status != secret_status::noDefaultKeychain) {
    fail(status, "read");
  }
  devices(false);
}

}  // namespace tessavue
