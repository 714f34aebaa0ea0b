#include "app/session/trusted_device.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/session/wire_error.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"

namespace tessavue {
namespace {

// Allocates like std::allocator and wipes every block before giving it back, so the record's
// JSON (the secret's base64 among it) leaves nothing behind in freed memory: the parser's token
// buffer and the parsed strings all live in such blocks.
template <typename T>
struct CleansingAllocator {
  using value_type = T;
  CleansingAllocator() = default;
  template <typename U>
  CleansingAllocator(const CleansingAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* pointer, std::size_t count) noexcept {
    crypto::cleanse({reinterpret_cast<std::uint8_t*>(pointer), count * sizeof(T)});
    std::allocator<T>().deallocate(pointer, count);
  }
  friend bool operator==(const CleansingAllocator&, const CleansingAllocator&) { return true; }
};

using CleansingString = std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>>;

// JSON whose strings are CleansingStrings.
using RecordJSON = nlohmann::basic_json<std::map, std::vector, CleansingString>;

// Wipes a string in place (for the short ones that live inside the string object itself).
void cleanseString(CleansingString& text) {
  crypto::cleanse({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
}

// Dates are kept in nanoseconds since 1970, which reach about 292 years either way; a stored
// date beyond that cannot be a moment of approval, and converting it would overflow.
constexpr double latestRepresentableUnixSeconds = 9.0e9;

std::optional<Date> dateOfSeconds(const RecordJSON& value) {
  if (!value.is_number()) return std::nullopt;  // also refuses true and false
  const double seconds = value.get<double>();
  if (!std::isfinite(seconds)) return std::nullopt;
  if (std::fabs(seconds + referenceDateUnixSeconds) > latestRepresentableUnixSeconds) {
    return std::nullopt;
  }
  return dateFromSecondsSinceReferenceDate(seconds);
}

}  // namespace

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
  RecordJSON object = RecordJSON::object();
  object["id"] = base64Encode(id).c_str();
  object["name"] = CleansingString(name.begin(), name.end());
  {
    std::string secretText = base64Encode(secret.view());
    object["secret"] = secretText.c_str();
    crypto::cleanse({reinterpret_cast<std::uint8_t*>(secretText.data()), secretText.size()});
  }
  object["createdAt"] = secondsSinceReferenceDate(createdAt);
  CleansingString text = object.dump();
  cleanseString(object["secret"].get_ref<CleansingString&>());
  return std::string(text.begin(), text.end());
}

std::optional<TrustedDevice> TrustedDevice::fromJSONText(const std::string& text) {
  auto object = RecordJSON::parse(text, nullptr, /*allow_exceptions=*/false);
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
  auto& secretText = secret->get_ref<CleansingString&>();
  auto secretBytes = base64Decode(secretText);
  cleanseString(secretText);
  const auto date = dateOfSeconds(*createdAt);
  auto idBytes = base64Decode(id->get_ref<const CleansingString&>());
  if (!idBytes || !secretBytes || !date) {
    if (secretBytes) crypto::cleanse(*secretBytes);
    return std::nullopt;
  }
  const auto& nameText = name->get_ref<const CleansingString&>();
  return TrustedDevice{std::move(*idBytes), std::string(nameText.begin(), nameText.end()),
                       crypto::SecretBytes(std::move(*secretBytes)), *date};
}

}  // namespace tessavue
