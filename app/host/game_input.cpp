#include "app/host/game_input.hpp"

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
  if (found->size() > limit) return false;
  for (const auto& element : *found) {
    if (!element.is_string()) return false;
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

  if (command.contains("dx") || command.contains("dy")) {
    const auto dx = jsonNumber(command, "dx");
    const auto dy = jsonNumber(command, "dy");
    if (!dx || !dy) return std::nullopt;
    if (std::fabs(*dx) > maximumGameDelta || std::fabs(*dy) > maximumGameDelta) {
      return std::nullopt;
    }
    result.dx = *dx;
    result.dy = *dy;
  }
  return result;
}

std::set<std::string> GameInputState::heldModifiers() const {
  std::set<std::string> held;
  for (auto modifier : modifierNames) {
    if (auto found = keys.find(std::string(modifier)); found != keys.end()) held.insert(*found);
  }
  return held;
}

GameInputState::Events GameInputState::transition(const std::set<std::string>& targetKeys,
                                                  const std::set<std::string>& targetButtons) {
  Events events;
  // std::set keeps its names in ascending byte order, which is the order events go out in.
  auto missingFrom = [](const std::set<std::string>& from, const std::set<std::string>& other) {
    std::vector<std::string> names;
    for (const auto& name : from) {
      if (!other.contains(name)) names.push_back(name);
    }
    return names;
  };
  // Non-modifiers first, then modifiers, each group sorted (or the reverse).
  auto splitByModifier = [](const std::vector<std::string>& names, bool modifiersFirst) {
    std::vector<std::string> ordered;
    for (int pass = 0; pass < 2; ++pass) {
      const bool wantModifier = (pass == 0) == modifiersFirst;
      for (const auto& name : names) {
        if (isGameModifier(name) == wantModifier) ordered.push_back(name);
      }
    }
    return ordered;
  };

  // Buttons come up before any key changes, so a drag ends with the modifiers it started with.
  for (const auto& name : missingFrom(buttons, targetButtons)) {
    buttons.erase(name);
    events.emplace_back(Button{name, false, heldModifiers()});
  }
  // Modifiers come up after the keys they modify...
  for (const auto& name : splitByModifier(missingFrom(keys, targetKeys), false)) {
    keys.erase(name);
    events.emplace_back(Key{name, false, heldModifiers()});
  }
  // ...and go down before them.
  for (const auto& name : splitByModifier(missingFrom(targetKeys, keys), true)) {
    keys.insert(name);
    events.emplace_back(Key{name, true, heldModifiers()});
  }
  for (const auto& name : missingFrom(targetButtons, buttons)) {
    buttons.insert(name);
    events.emplace_back(Button{name, true, heldModifiers()});
  }
  return events;
}

GameInputState::Events GameInputState::begin(const Uuid& newSession) {
  lastSnapshot.reset();
  auto events = transition({}, {});
  session = newSession;
  return events;
}

GameInputState::Events GameInputState::apply(const GameInputCommand& command,
                                             const Uuid& fromSession, double now) {
  if (!session || *session != fromSession) return {};
  if (!std::isfinite(now)) return {};
  lastSnapshot = now;
  auto events = transition(command.keys, command.buttons);
  if (command.dx != 0 || command.dy != 0) {
    events.emplace_back(Move{command.dx, command.dy, buttons, heldModifiers()});
  }
  return events;
}

GameInputState::Events GameInputState::expireIfStale(double now) {
  if (!lastSnapshot || (keys.empty() && buttons.empty())) return {};
  if (std::isfinite(now) && now >= *lastSnapshot &&
      now - *lastSnapshot < gameInputStalenessSeconds) {
    return {};
  }
  lastSnapshot.reset();
  return transition({}, {});
}

GameInputState::Events GameInputState::releaseAll() {
  lastSnapshot.reset();
  return transition({}, {});
}

GameInputState::Events GameInputState::end(const std::optional<Uuid>& fromSession) {
  if (fromSession && fromSession != session) return {};
  lastSnapshot.reset();
  auto events = transition({}, {});
  session.reset();
  return events;
}

}  // namespace tessavue
