#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessavue {

// A random (version 4) UUID: the identity of one phone session, generation or media session.
class Uuid {
 public:
  Uuid() = default;  // all zero
  static Uuid random();
  static std::optional<Uuid> parse(std::string_view text);

  // Upper-case hexadecimal in the 8-4-4-4-12 form.
  std::string string() const;
  const std::array<std::uint8_t, 16>& bytes() const { return value; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> value{};
};

}  // namespace tessavue

template <>
struct std::hash<tessavue::Uuid> {
  std::size_t operator()(const tessavue::Uuid& uuid) const noexcept {
    std::size_t h = 0;
    for (auto byte : uuid.bytes()) h = h * 131 + byte;
    return h;
  }
};
