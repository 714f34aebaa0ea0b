#pragma once

// Game-control snapshots from the phone and the held state they drive. In game mode the phone
// sends, again and again, everything the player holds; the state turns each snapshot into the
// ordered presses and releases that take the desktop from the old state to the new one. Plain
// values: no threads, no timers, no system calls; time comes in as uptime seconds.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/game_input_command.hpp"
#include "common/uuid.hpp"

namespace tessavue {

// A phone that stops sending for a second has lost its connection or its focus; what it held is
// released so no key stays stuck down.
inline constexpr double gameInputStalenessSeconds = 1.0;

// What the phone holds on this desktop, and the events that change it.
class GameInputState {
 public:
  struct Key {
    std::string name;
    bool down = false;
    std::set<std::string> modifiers;  // modifier names held at that moment
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Button {
    std::string name;
    bool down = false;
    std::set<std::string> modifiers;
    friend bool operator==(const Button&, const Button&) = default;
  };
  struct Move {
    double dx = 0;
    double dy = 0;
    std::set<std::string> buttons;  // buttons held during the move
    std::set<std::string> modifiers;
    friend bool operator==(const Move&, const Move&) = default;
  };
  using Event = std::variant<Key, Button, Move>;
  using Events = std::vector<Event>;

  // Releases what is held and accepts snapshots of `session` from now on.
  Events begin(const Uuid& session);
  // Moves to the snapshot's keys and buttons (and appends its pointer move) when it belongs to the
  // current session and `now` is finite; otherwise changes nothing.
  Events apply(const GameInputCommand& command, const Uuid& session, double now);
  // Releases everything when the last snapshot is a second old or more, or time went backwards.
  Events expireIfStale(double now);
  // Releases everything; the session stays.
  Events releaseAll();
  // Releases everything and forgets the session, unless `session` names another one.
  Events end(const std::optional<Uuid>& session = std::nullopt);
  // The ordered events from the held state to `targetKeys` / `targetButtons`: buttons up, keys up
  // (modifiers last), keys down (modifiers first), buttons down.
  Events transition(const std::set<std::string>& targetKeys,
                    const std::set<std::string>& targetButtons);

  const std::optional<Uuid>& currentSession() const { return session; }
  const std::set<std::string>& heldKeys() const { return keys; }
  const std::set<std::string>& heldButtons() const { return buttons; }
  const std::optional<double>& lastSnapshotTime() const { return lastSnapshot; }

 private:
  std::set<std::string> heldModifiers() const;

  std::optional<Uuid> session;
  std::set<std::string> keys;
  std::set<std::string> buttons;
  std::optional<double> lastSnapshot;
};

}  // namespace tessavue
