/*
 * Turns a JSON game-control message into a checked snapshot, or into nothing if one part is wrong.
 * The parser confirms the message type, reads both name arrays through one helper that enforces
 * count, type and uniqueness, checks the names against the allowed ones, and takes the pointer
 * movement last. An empty array is valid, but a missing one is refused.
 */
#include "common/game_input_command.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "common/json_number.hpp"

namespace tessavue {

namespace {

constexpr std::string_view modifierNames[] = {"shift", "control", "alt", "command"};

std::set<std::string, std::less<>> buildAllowedKeys() {
  std::set<std::string, std::less<>> names;
  for (char letter = 'a'; letter <= 'z'; ++letter) names.emplace(1, letter);
  for (char digit = '0'; digit <= '9'; ++digit) names.emplace(1, digit);
  for (const char* name :
       {"space", "enter", "escape", "tab", "backspace", "left", "right", "up", "down"}) {
    names.emplace(name);
  }
  for (auto name : modifierNames) names.emplace(name);
  for (int function = 1; function <= 12; ++function) names.emplace("f" + std::to_string(function));
  return names;
}

// Reads an array of distinct strings of at most `limit` elements into `out`.
bool readNameArray(const nlohmann::json& command, const char* field, std::size_t limit,
                   std::set<std::string>& out) {
  const auto found = command.find(field);
  if (found == command.end() || !found->is_array()) return false;
  // Checked before any element is copied, so an oversized array costs no allocations here.
  if (found->size() > limit) return false;
  for (const auto& element : *found) {
    if (!element.is_string()) return false;
    // A set would hide a repeated name; with this test ["a", "a"] is an error, not one held key.
    if (!out.insert(element.get<std::string>()).second) return false;  // a name twice
  }
  return true;
}

}  // namespace

const std::set<std::string, std::less<>>& allowedGameKeys() {
  static const auto names = buildAllowedKeys();
  return names;
}

bool isAllowedGameKey(std::string_view name) { return allowedGameKeys().contains(name); }

bool isGameModifier(std::string_view name) {
  for (auto modifier : modifierNames) {
    if (modifier == name) return true;
  }
  return false;
}

std::optional<GameInputCommand> GameInputCommand::parse(const nlohmann::json& command) {
  if (!command.is_object()) return std::nullopt;
  const auto type = command.find("type");
  // The string test must come before get_ref, which throws on a value of another type.
  if (type == command.end() || !type->is_string() ||
      type->get_ref<const std::string&>() != "gameInput") {
    return std::nullopt;
  }

  GameInputCommand result;
  if (!readNameArray(command, "keys", maximumGameKeys, result.keys)) return std::nullopt;
  if (!readNameArray(command, "buttons", maximumGameButtons, result.buttons)) return std::nullopt;
  for (const auto& key : result.keys) {
    if (!isAllowedGameKey(key)) return std::nullopt;
  }
  for (const auto& button : result.buttons) {
    if (button != "left" && button != "right") return std::nullopt;
  }

  // Movement is optional as a pair: with neither field both stay 0, with one alone the message is
  // refused.
  if (command.contains("dx") || command.contains("dy")) {
    const auto dx = jsonNumber(command, "dx");
    const auto dy = jsonNumber(command, "dy");
    if (!dx || !dy) return std::nullopt;
    // jsonNumber has already refused NaN, which would slip through these comparisons; exactly 0.25
    // or -0.25 is accepted.
    if (std::fabs(*dx) > maximumGameDelta || std::fabs(*dy) > maximumGameDelta) {
      return std::nullopt;
    }
    result.dx = *dx;
    result.dy = *dy;
  }
  return result;
}

}  // namespace tessavue
