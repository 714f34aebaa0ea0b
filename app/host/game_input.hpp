#pragma once

#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tessavue {

// A validated game-control snapshot from the phone.
struct GameInputCommand {
  std::set<std::string> keys;     // at most 16 of the allowed game key names
  std::set<std::string> buttons;  // "left" and/or "right"
  double dx = 0;                  // fraction of the display width, -0.25...0.25
  double dy = 0;                  // fraction of the display height, -0.25...0.25

  // Validates a "gameInput" command dictionary; nothing when any field breaks the rules.
  static std::optional<GameInputCommand> parse(const nlohmann::json& command);

  friend bool operator==(const GameInputCommand&, const GameInputCommand&) = default;
};

}  // namespace tessavue
