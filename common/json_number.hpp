#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessavue {

// A numeric field from the phone counts only when it is a JSON number (true and false are refused)
// and finite; anything else counts as missing.
std::optional<double> jsonNumber(const nlohmann::json& value);

// The same rule applied to `object[key]`; a missing key or a non-object gives nothing.
std::optional<double> jsonNumber(const nlohmann::json& object, std::string_view key);

}  // namespace tessavue
