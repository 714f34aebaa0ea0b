/*
 * Reads JSON numbers as finite doubles; the lookup by key hands the value it finds to the
 * single-value check.
 */
#include "common/json_number.hpp"

#include <cmath>

namespace tessavue {

std::optional<double> jsonNumber(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;  // is_number() is false for Booleans
  // Integers convert too, but those beyond 2^53 in magnitude may be rounded.
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<double> jsonNumber(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return jsonNumber(*found);
}

}  // namespace tessavue
