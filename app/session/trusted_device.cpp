#include "app/session/trusted_device.hpp"

#include <nlohmann/json.hpp>

#include "app/session/wire_error.hpp"
#include "common/base64.hpp"
#include "common/json_number.hpp"
#include "common/text.hpp"

namespace tessavue {

TrustedDevice TrustedDevice::create(const std::string& name) {
  Bytes id(trustedDeviceIDSize);
  Bytes secret(trustedDeviceSecretSize);
  if (!crypto::secureRandom(id) || !crypto::secureRandom(secret)) {
    crypto::cleanse(secret);
    throw WireError::invalid("Unable to remember this device securely. Pair again.");
  }
  return {std::move(id), name, crypto::SecretBytes(std::move(secret)),
          std::chrono::system_clock::now()};
}

bool TrustedDevice::isValid() const {
  return id.size() == trustedDeviceIDSize && secret.size() == trustedDeviceSecretSize &&
         !name.empty() && isValidUtf8(name) && characterCount(name) <= trustedDeviceNameLimit;
}

std::string TrustedDevice::jsonText() const {
  nlohmann::json object = {
      {"id", base64Encode(id)},
      {"name", name},
      {"secret", base64Encode(secret.view())},
      {"createdAt", secondsSinceReferenceDate(createdAt)},
  };
  std::string text = object.dump();
  // The dump's copy of the secret lives only in `text`, which the caller cleanses; wipe ours.
  auto& secretText = object["secret"].get_ref<std::string&>();
  crypto::cleanse({reinterpret_cast<std::uint8_t*>(secretText.data()), secretText.size()});
  return text;
}

std::optional<TrustedDevice> TrustedDevice::fromJSONText(const std::string& text) {
  const auto object = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  const auto id = object.find("id");
  const auto name = object.find("name");
  const auto secret = object.find("secret");
  const auto createdAt = object.find("createdAt");
  if (id == object.end() || name == object.end() || secret == object.end() ||
      createdAt == object.end()) {
    return std::nullopt;
  }
  if (!id->is_string() || !name->is_string() || !secret->is_string()) return std::nullopt;
  const auto seconds = jsonNumber(*createdAt);
  if (!seconds) return std::nullopt;
  auto idBytes = base64Decode(id->get<std::string>());
  auto secretBytes = base64Decode(secret->get<std::string>());
  if (!idBytes || !secretBytes) {
    if (secretBytes) crypto::cleanse(*secretBytes);
    return std::nullopt;
  }
  return TrustedDevice{std::move(*idBytes), name->get<std::string>(),
                       crypto::SecretBytes(std::move(*secretBytes)),
                       dateFromSecondsSinceReferenceDate(*seconds)};
}

}  // namespace tessavue
