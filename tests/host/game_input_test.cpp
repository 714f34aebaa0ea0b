/*
 * Checks how held game input travels from a JSON snapshot to the events that get posted. A
 * snapshot lists what is held at one moment; GameInputCommand::parse turns it into sets or refuses
 * it, and GameInputState compares the command with what it already holds and returns the
 * differences as ordered events. Two tables cover parsing and transitions, and the later tests
 * cover sessions, expiry and release. A state has to be given a session with begin before apply
 * takes effect, and the time is passed in as a number, so no test waits.
 */
#include "app/host/game_input.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>

namespace tessavue {
namespace {

using nlohmann::json;
using Event = GameInputState::Event;
using Events = GameInputState::Events;
using Names = std::set<std::string>;

// Readable failures.
std::string joined(const std::set<std::string>& names) {
  // The text starts as a lone brace, so a size above 1 means a name is already in and a comma is
  // due. The set of a and b prints as {a,b}, and an empty set prints as {}.
  std::string text = "{";
  for (const auto& name : names) text += (text.size() > 1 ? "," : "") + name;
  return text + "}";
}

}  // namespace

// GoogleTest looks up PrintTo through the namespace of the printed type, so these overloads sit in
// tessavue itself and not in the unnamed namespace around them.
void PrintTo(const GameInputState::Key& key, std::ostream* out) {
  *out << "key " << key.name << (key.down ? " down " : " up ") << joined(key.modifiers);
}
void PrintTo(const GameInputState::Button& button, std::ostream* out) {
  *out << "button " << button.name << (button.down ? " down " : " up ") << joined(button.modifiers);
}
void PrintTo(const GameInputState::Move& move, std::ostream* out) {
  *out << "move " << move.dx << "," << move.dy << " " << joined(move.buttons) << " "
       << joined(move.modifiers);
}
void PrintTo(const GameInputCommand& command, std::ostream* out) {
  *out << "keys " << joined(command.keys) << " buttons " << joined(command.buttons) << " move "
       << command.dx << "," << command.dy;
}

namespace {

// The modifiers are those in force once the event has happened. Pressing shift therefore lists
// shift itself, while releasing control with shift still held lists shift alone.
Event keyDown(std::string name, Names modifiers = {}) {
  return GameInputState::Key{std::move(name), true, std::move(modifiers)};
}
Event keyUp(std::string name, Names modifiers = {}) {
  return GameInputState::Key{std::move(name), false, std::move(modifiers)};
}
Event buttonDown(std::string name, Names modifiers = {}) {
  return GameInputState::Button{std::move(name), true, std::move(modifiers)};
}
Event buttonUp(std::string name, Names modifiers = {}) {
  return GameInputState::Button{std::move(name), false, std::move(modifiers)};
}
Event move(double dx, double dy, Names buttons = {}, Names modifiers = {}) {
  return GameInputState::Move{dx, dy, std::move(buttons), std::move(modifiers)};
}

// Takes vectors rather than sets so that order and duplicates reach the parser as written. Without
// dx and dy the message parses to a movement of 0 and 0.
json snapshot(std::vector<std::string> keys, std::vector<std::string> buttons = {}) {
  // Each inner pair begins with a string, so nlohmann::json builds an object here and not an array
  // of pairs.
  return json{{"type", "gameInput"}, {"keys", keys}, {"buttons", buttons}};
}

GameInputCommand command(Names keys, Names buttons = {}, double dx = 0, double dy = 0) {
  return GameInputCommand{std::move(keys), std::move(buttons), dx, dy};
}

// Test names from the case's description.
auto caseName = [](const auto& info) {
  std::string name = info.param.name;
  // GoogleTest refuses spaces and punctuation in these names and also needs them unique, so two
  // descriptions must differ in more than punctuation. "key up, then button down" becomes
  // key_up__then_button_down. The cast is needed because isalnum is undefined for negative char
  // values.
  for (auto& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
};

// ---- GameInputCommand::parse ----

struct ParseCase {
  const char* name;
  json message;
  std::optional<GameInputCommand> expected;
};
void PrintTo(const ParseCase& testCase, std::ostream* out) { *out << testCase.name; }

// The base arrives by value, so the shared message stays intact between cases. An existing key is
// replaced and a new one is added.
json with(json base, const char* key, json value) {
  base[key] = std::move(value);
  return base;
}

json without(json base, const char* key) {
  base.erase(key);
  return base;
}

// Sixteen different, allowed names: the largest number of keys a snapshot may hold.
std::vector<std::string> sixteenKeys() {
  return {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"};
}
Names sixteenKeySet() {
  const auto keys = sixteenKeys();
  return Names(keys.begin(), keys.end());
}

class GameInputParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(GameInputParse, AcceptsOnlyWellFormedSnapshots) {
  const auto& testCase = GetParam();
  // One comparison covers both outcomes: two empty optionals are equal, and an empty one differs
  // from a parsed command.
  EXPECT_EQ(GameInputCommand::parse(testCase.message), testCase.expected) << testCase.name;
}

const json base = snapshot({"w", "shift"}, {"left"});
// JSON text cannot spell NaN or infinity, but a json value built in memory can hold them. NaN
// compares false with both limits, so a check for too large or too small alone would let it
// through.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// The rules the table pins down: at most sixteen keys and two buttons, exact lower-case names, no
// name twice, and both lists present. dx and dy come together or not at all, must be numbers, and
// stay within 0.25 either way with the limit included, so 0.25 passes and 0.2500001 fails. A
// duplicate is refused rather than merged, although the result is a set. Zero as an integer counts
// as a number, while true and "0.1" do not.
INSTANTIATE_TEST_SUITE_P(
    Table, GameInputParse,
    ::testing::Values(
        ParseCase{"plain", base, command({"shift", "w"}, {"left"})},
        ParseCase{"nothing held", snapshot({}), command({})},
        ParseCase{"sixteen keys", snapshot(sixteenKeys()), command(sixteenKeySet())},
        ParseCase{"seventeen keys",
                  [] {
                    // push_back needs a named vector, hence the lambda called on the spot. The
                    // added q is an allowed name, so the count of 17 is the one thing wrong.
                    auto keys = sixteenKeys();
                    keys.push_back("q");
                    return snapshot(keys);
                  }(),
                  std::nullopt},
        ParseCase{"both buttons", snapshot({}, {"right", "left"}), command({}, {"left", "right"})},
        ParseCase{"three buttons", snapshot({}, {"left", "right", "left"}), std::nullopt},
        ParseCase{"key twice", snapshot({"w", "a", "w"}), std::nullopt},
        ParseCase{"button twice", snapshot({}, {"left", "left"}), std::nullopt},
        ParseCase{"capital letter", snapshot({"W"}), std::nullopt},
        ParseCase{"capital modifier", snapshot({"Shift"}), std::nullopt},
        ParseCase{"unknown key", snapshot({"f13"}), std::nullopt},
        ParseCase{"middle button", snapshot({}, {"middle"}), std::nullopt},
        ParseCase{"key not a string", with(base, "keys", json::array({"w", 3})), std::nullopt},
        ParseCase{"keys not an array", with(base, "keys", "w"), std::nullopt},
        ParseCase{"keys missing", without(base, "keys"), std::nullopt},
        ParseCase{"buttons missing", without(base, "buttons"), std::nullopt},
        ParseCase{"buttons null", with(base, "buttons", nullptr), std::nullopt},
        ParseCase{"wrong type", with(base, "type", "move"), std::nullopt},
        ParseCase{"type missing", without(base, "type"), std::nullopt},
        ParseCase{"not an object", json::array({"gameInput"}), std::nullopt},
        ParseCase{"with a move", with(with(base, "dx", 0.1), "dy", -0.2),
                  command({"shift", "w"}, {"left"}, 0.1, -0.2)},
        ParseCase{"integer deltas", with(with(base, "dx", 0), "dy", 0),
                  command({"shift", "w"}, {"left"})},
        ParseCase{"limits inclusive", with(with(base, "dx", 0.25), "dy", -0.25),
                  command({"shift", "w"}, {"left"}, 0.25, -0.25)},
        ParseCase{"just beyond the limit", with(with(base, "dx", 0.2500001), "dy", 0),
                  std::nullopt},
        ParseCase{"only dx", with(base, "dx", 0.1), std::nullopt},
        ParseCase{"only dy", with(base, "dy", 0.1), std::nullopt},
        ParseCase{"dx true", with(with(base, "dx", true), "dy", 0), std::nullopt},
        ParseCase{"dx a string", with(with(base, "dx", "0.1"), "dy", 0), std::nullopt},
        ParseCase{"dx null", with(with(base, "dx", nullptr), "dy", 0), std::nullopt},
        ParseCase{"dy not a number", with(with(base, "dx", 0), "dy", nan), std::nullopt},
        ParseCase{"dy infinite", with(with(base, "dx", 0), "dy", -infinity), std::nullopt}),
    caseName);

// Checks both directions: each listed name parses, and the allowed set holds nothing beyond the
// list.
TEST(GameInputParse, AcceptsExactlyTheSixtyOneKeyNames) {
  std::vector<std::string> expected;
  for (char c = 'a'; c <= 'z'; ++c) expected.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) expected.emplace_back(1, c);
  for (const char* name :
       {"space", "enter",   "escape", "tab",     "backspace", "left", "right", "up", "down",
        "shift", "control", "alt",    "command", "f1",        "f2",   "f3",    "f4", "f5",
        "f6",    "f7",      "f8",     "f9",      "f10",       "f11",  "f12"}) {
    expected.emplace_back(name);
  }
  // 26 letters, 10 digits and 25 named keys make 61; this guards the list written in the test
  // before it is used to judge the parser.
  ASSERT_EQ(expected.size(), 61u);
  for (const auto& name : expected) {
    EXPECT_TRUE(GameInputCommand::parse(snapshot({name}))) << name;
  }
  EXPECT_EQ(allowedGameKeys(),
            (std::set<std::string, std::less<>>(expected.begin(), expected.end())));
}

// ---- GameInputState transitions ----

struct TransitionCase {
  const char* name;
  Names heldKeys;
  Names heldButtons;
  GameInputCommand next;
  Events expected;
};
void PrintTo(const TransitionCase& testCase, std::ostream* out) { *out << testCase.name; }

class GameInputTransition : public ::testing::TestWithParam<TransitionCase> {};

// The order the table expects is buttons up, plain keys up, modifiers up, modifiers down, plain
// keys down, buttons down, then the move. Plain keys thus go up and down while the modifiers that
// belong to them are in force. Names of one kind follow in alphabetical order, so alt precedes
// command and command precedes shift.
TEST_P(GameInputTransition, PostsReleasesThenPressesWithModifiersOutermost) {
  const auto& testCase = GetParam();
  const Uuid session = Uuid::random();
  GameInputState state;
  state.begin(session);
  state.apply(command(testCase.heldKeys, testCase.heldButtons), session, 10);
  EXPECT_EQ(state.apply(testCase.next, session, 10.1), testCase.expected) << testCase.name;
  EXPECT_EQ(state.heldKeys(), testCase.next.keys);
  EXPECT_EQ(state.heldButtons(), testCase.next.buttons);
}

// Traced for the fullest case, from shift, control, x and left to alt, y and right: left and x go
// up under both modifiers, control goes up leaving shift, shift goes up leaving none, alt goes
// down listing itself, and y and right go down under alt. No old modifier is in force when the new
// keys arrive.
INSTANTIATE_TEST_SUITE_P(
    Table, GameInputTransition,
    ::testing::Values(
        TransitionCase{"modifier goes down first",
                       {},
                       {},
                       command({"w", "shift"}),
                       {keyDown("shift", {"shift"}), keyDown("w", {"shift"})}},
        TransitionCase{
            "modifier alone comes up", {"w", "shift"}, {}, command({"w"}), {keyUp("shift")}},
        TransitionCase{"key up, then button down",
                       {"w"},
                       {},
                       command({}, {"left"}),
                       {keyUp("w"), buttonDown("left")}},
        TransitionCase{"modifier comes up last",
                       {"a", "b", "command"},
                       {},
                       command({}),
                       {keyUp("a", {"command"}), keyUp("b", {"command"}), keyUp("command")}},
        TransitionCase{"several modifiers pressed in order",
                       {},
                       {},
                       command({"d", "shift", "command", "alt"}),
                       {keyDown("alt", {"alt"}), keyDown("command", {"alt", "command"}),
                        keyDown("shift", {"alt", "command", "shift"}),
                        keyDown("d", {"alt", "command", "shift"})}},
        TransitionCase{"buttons up before keys, buttons down after",
                       {"shift", "control", "x"},
                       {"left"},
                       command({"alt", "y"}, {"right"}),
                       {buttonUp("left", {"control", "shift"}), keyUp("x", {"control", "shift"}),
                        keyUp("control", {"shift"}), keyUp("shift"), keyDown("alt", {"alt"}),
                        keyDown("y", {"alt"}), buttonDown("right", {"alt"})}},
        TransitionCase{"unchanged snapshot is silent",
                       {"w", "shift"},
                       {"left"},
                       command({"w", "shift"}, {"left"}),
                       {}},
        TransitionCase{"move comes after the changes, with what is held",
                       {"w"},
                       {},
                       command({"w", "control"}, {"left"}, 0.1, 0),
                       {keyDown("control", {"control"}), buttonDown("left", {"control"}),
                        move(0.1, 0, {"left"}, {"control"})}},
        TransitionCase{"move alone",
                       {"w"},
                       {"right"},
                       command({"w"}, {"right"}, 0, -0.25),
                       {move(0, -0.25, {"right"})}}),
    caseName);

// ---- Sessions, expiry, release ----

TEST(GameInputState, AcceptsSnapshotsOnlyOfTheBegunSessionAtFiniteTimes) {
  const Uuid session = Uuid::random();
  const Uuid other = Uuid::random();
  GameInputState state;
  EXPECT_TRUE(state.apply(command({"w"}), session, 1).empty()) << "no session begun";
  EXPECT_TRUE(state.heldKeys().empty());

  state.begin(session);
  // A refused snapshot is dropped whole: neither what is held nor the time of the last snapshot
  // changes.
  EXPECT_TRUE(state.apply(command({"w"}), other, 1).empty());
  EXPECT_TRUE(state.apply(command({"w"}), session, nan).empty());
  EXPECT_TRUE(state.apply(command({"w"}), session, infinity).empty());
  EXPECT_TRUE(state.heldKeys().empty());
  EXPECT_FALSE(state.lastSnapshotTime());

  // The same snapshot now yields a press. Had one of the refused ones been stored, w would count
  // as held and no event would come.
  EXPECT_EQ(state.apply(command({"w"}), session, 1), Events{keyDown("w")});
  EXPECT_EQ(state.lastSnapshotTime(), 1.0);
}

struct ExpiryCase {
  const char* name;
  double now;
  bool releases;
};
void PrintTo(const ExpiryCase& testCase, std::ostream* out) { *out << testCase.name; }

class GameInputExpiry : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(GameInputExpiry, ReleasesAfterOneSecondOrWhenTimeMisbehaves) {
  const auto& testCase = GetParam();
  const Uuid session = Uuid::random();
  GameInputState state;
  state.begin(session);
  state.apply(command({"w", "shift"}, {"left"}), session, 100);
  const Events released{buttonUp("left", {"shift"}), keyUp("w", {"shift"}), keyUp("shift")};
  EXPECT_EQ(state.expireIfStale(testCase.now), testCase.releases ? released : Events{})
      << testCase.name;
  EXPECT_EQ(state.heldKeys().empty(), testCase.releases);
  EXPECT_EQ(state.lastSnapshotTime().has_value(), !testCase.releases);
  EXPECT_EQ(state.currentSession(), session) << "expiry keeps the session";
}

// A snapshot aged 0.999 seconds is kept and one aged exactly 1 is released. An age that is
// negative or not finite also releases, since it cannot show that the sender is still there.
INSTANTIATE_TEST_SUITE_P(Table, GameInputExpiry,
                         ::testing::Values(ExpiryCase{"same instant", 100, false},
                                           ExpiryCase{"just under a second", 100.999, false},
                                           ExpiryCase{"exactly a second", 101, true},
                                           ExpiryCase{"long after", 500, true},
                                           ExpiryCase{"clock went backwards", 99.9, true},
                                           ExpiryCase{"not a number", nan, true},
                                           ExpiryCase{"infinite", infinity, true}),
                         caseName);

// Time 20 is ten seconds after the empty snapshot, well past the limit, yet with nothing to
// release the check leaves the state as it is.
TEST(GameInputState, ExpiryWithNothingHeldOrNoSnapshotDoesNothing) {
  const Uuid session = Uuid::random();
  GameInputState state;
  state.begin(session);
  EXPECT_TRUE(state.expireIfStale(1e9).empty());
  state.apply(command({}), session, 10);
  EXPECT_TRUE(state.expireIfStale(20).empty());
  EXPECT_EQ(state.lastSnapshotTime(), 10.0) << "nothing held: the snapshot time stays";
}

TEST(GameInputState, ReleaseEndAndBeginLeaveNothingHeld) {
  const Uuid first = Uuid::random();
  const Uuid second = Uuid::random();
  GameInputState state;
  state.begin(first);
  state.apply(command({"a"}, {"right"}), first, 1);

  // releaseAll keeps the session: the next snapshot presses again.
  EXPECT_EQ(state.releaseAll(), (Events{buttonUp("right"), keyUp("a")}));
  EXPECT_EQ(state.currentSession(), first);
  // The key a counts as a new press because releaseAll emptied the held set. The right button was
  // released too and is missing from this snapshot, so it stays up.
  EXPECT_EQ(state.apply(command({"a"}), first, 2), Events{keyDown("a")});

  // Ending another session changes nothing.
  EXPECT_TRUE(state.end(second).empty());
  EXPECT_EQ(state.heldKeys(), Names{"a"});

  // Beginning a new session releases and drops the old one.
  EXPECT_EQ(state.begin(second), Events{keyUp("a")});
  EXPECT_FALSE(state.lastSnapshotTime());
  // The first session stopped counting when the second began; the same snapshot is accepted right
  // after under the new one.
  EXPECT_TRUE(state.apply(command({"b"}), first, 3).empty());
  EXPECT_EQ(state.apply(command({"b"}), second, 3), Events{keyDown("b")});

  // Ending the current session, or any session, releases and forgets it.
  EXPECT_EQ(state.end(second), Events{keyUp("b")});
  EXPECT_FALSE(state.currentSession());
  state.begin(first);
  state.apply(command({"c"}), first, 4);
  EXPECT_EQ(state.end(), Events{keyUp("c")});
  EXPECT_FALSE(state.currentSession());
  EXPECT_TRUE(state.apply(command({"c"}), first, 5).empty());
}

}  // namespace
}  // namespace tessavue
