#pragma once

// The game-control snapshot of the wire protocol: its limits and its validation. The session host
// refuses a "gameInput" message that breaks these rules, and the host core drives its held keys
// from the validated snapshot; both read it from here.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tessavue {

// 16 keys: as many as a player can hold at once on the phone's controls; more is a broken sender.
inline constexpr std::size_t maximumGameKeys = 16;
// Two buttons: "left" and "right".
inline constexpr std::size_t maximumGameButtons = 2;
// A quarter of the display per snapshot: enough for a fast flick, and a wild value cannot throw
// the pointer across the screen in one step.
inline constexpr double maximumGameDelta = 0.25;
// The 61 key names a snapshot may hold: "a"-"z", "0"-"9", "space", "enter", "escape", "tab",
// "backspace", "left", "right", "up", "down", the four modifiers and "f1"-"f12".
bool isAllowedGameKey(std::string_view name);
// "shift", "control", "alt", "command".
bool isGameModifier(std::string_view name);
// Every allowed name, sorted.
const std::set<std::string, std::less<>>& allowedGameKeys();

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
