/*
 * Turns changes in the held keys and buttons into an ordered list of events. The held sets change
 * only in transition, one name at a time, so each event carries the modifiers held right after its
 * own change; two empty targets release everything. begin sets the session that apply checks, and
 * apply stamps the time from which expireIfStale measures.
 */
#include "app/host/game_input.hpp"

#include <cmath>

namespace tessavue {

std::set<std::string> GameInputState::heldModifiers() const {
  std::set<std::string> held;
  for (const auto& key : keys) {
    if (isGameModifier(key)) held.insert(key);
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
      // With modifiersFirst false, pass 0 takes the non-modifiers and pass 1 the modifiers; with
      // true it is the other way round.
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
    // Erased before the event is built, so the release of a modifier no longer lists that
    // modifier.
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
  // With lastSnapshot cleared, the new session cannot go stale before its first snapshot.
  auto events = transition({}, {});
  session = newSession;
  return events;
}

GameInputState::Events GameInputState::apply(const GameInputCommand& command,
                                             const Uuid& fromSession, double now) {
  if (!session || *session != fromSession) return {};
  if (!std::isfinite(now)) return {};
  // Stamped even when the snapshot changes nothing, so repeating the same one keeps its keys held.
  lastSnapshot = now;
  auto events = transition(command.keys, command.buttons);
  if (command.dx != 0 || command.dy != 0) {
    // Comes last, so the move carries the buttons and modifiers of the new snapshot.
    events.emplace_back(Move{command.dx, command.dy, buttons, heldModifiers()});
  }
  return events;
}

GameInputState::Events GameInputState::expireIfStale(double now) {
  if (!lastSnapshot || (keys.empty() && buttons.empty())) return {};
  // With the last snapshot at 10.0, a time of 10.9 keeps everything held, while 11.0, 9.5 or a
  // non-finite time releases it.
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
  // Without an argument whichever session is current ends.
  if (fromSession && fromSession != session) return {};
  lastSnapshot.reset();
  auto events = transition({}, {});
  session.reset();
  return events;
}

}  // namespace tessavue
