/*
 * Sends JSON commands to RemoteInput and compares the lines the fake injector records. The tables
 * run each command in a fresh fixture, while the longer tests keep one fixture to follow what
 * lasts between commands: fractions of pixels, held game controls, waiting text and timers. Time
 * is driven by advancing the manual queue, which also runs the timers that are due. Ordinary
 * commands work without an active session, but game snapshots post something only after activate()
 * with the same session.
 */
#include "app/host/remote_input.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <ostream>

#include "tests/host/remote_input_fake_injector.hpp"

namespace tessavue {
namespace {

using nlohmann::json;
using Calls = std::vector<std::string>;
using testing::FakeInputInjector;

// The fake's display is x 100...1099, y 50...849, and the pointer starts at (600, 450).
struct Fixture {
  FakeClock clock{1000};
  ManualMainQueue queue{clock};
  std::shared_ptr<FakeInputInjector> injector = std::make_shared<FakeInputInjector>();
  // Built last from the three members above, and so destroyed first, while the queue, injector and
  // clock it was given still exist.
  std::unique_ptr<RemoteInput> input = std::make_unique<RemoteInput>(queue, injector, clock);
  Uuid session = Uuid::random();

  // Clearing first means the result holds only what this message posted. Lines recorded earlier,
  // for example by a timer, are lost here, so a test that wants them has to take them before
  // sending.
  Calls send(const json& message) {
    injector->calls.clear();
    input->handle(message, session);
    return injector->take();
  }
  Calls send(const char* message) { return send(json::parse(message)); }
};

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Builds the object directly instead of parsing JSON text, because the parser would refuse the
// invalid UTF-8 that one case has to bring as far as handle().
json textCommand(const std::string& text) { return json{{"type", "text"}, {"text", text}}; }

// GoogleTest accepts only letters, digits and underscores in these names, so "click count 1.5"
// becomes "click_count_1_5". Names in one table must still differ after the replacement. The cast
// matters because isalnum is undefined for negative char values.
auto caseName = [](const auto& info) {
  std::string name = info.param.name;
  for (auto& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
};

// ---- What each command posts ----

struct CommandCase {
  const char* name;
  json message;
  Calls expected;
};
// GoogleTest finds this by its name and argument types, and then shows the case name in its output
// instead of the raw contents of the struct.
void PrintTo(const CommandCase& testCase, std::ostream* out) { *out << testCase.name; }

class RemoteInputCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(RemoteInputCommand, PostsWhatTheCommandMeans) {
  Fixture fixture;
  EXPECT_EQ(fixture.send(GetParam().message), GetParam().expected);
}

// The message has to be well-formed JSON, since parse throws otherwise; a case with broken content
// is built as a CommandCase by hand.
CommandCase command(const char* name, const char* message, Calls expected) {
  return {name, json::parse(message), std::move(expected)};
}

const Calls leftClick{"left down 1", "left up 1"};
const Calls none{};

// Moves are fractions of the display, limited to a quarter: 0.1 of 1000 takes x from 600 to 700,
// while 0.9 counts as 0.25 and gives 850. Touches map 0...1 onto the first to the last pixel, so 1
// is 1099 and 0.5 is 100 + 499.5, cut to 599. A count may be written 2.0, but 1.5 and true are
// refused, and a command with one bad field posts nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Pointer, RemoteInputCommand,
    ::testing::Values(
        command("move", R"({"type":"move","dx":0.1,"dy":-0.05})", {"move 700,410"}),
        command("move limited to a quarter", R"({"type":"move","dx":0.9,"dy":-0.9})",
                {"move 850,250"}),
        command("move dx true", R"({"type":"move","dx":true,"dy":0})", none),
        command("move dx a string", R"({"type":"move","dx":"0.1","dy":0})", none),
        command("move without dy", R"({"type":"move","dx":0.1})", none),
        command("click", R"({"type":"click","button":"left","count":1})", leftClick),
        command("double right click", R"({"type":"click","button":"right","count":2.0})",
                {"right down 1", "right up 1", "right down 2", "right up 2"}),
        command("click count 3", R"({"type":"click","button":"left","count":3})", none),
        command("click count 1.5", R"({"type":"click","button":"left","count":1.5})", none),
        command("click count true", R"({"type":"click","button":"left","count":true})", none),
        command("middle click", R"({"type":"click","button":"middle","count":1})", none),
        command("click without button", R"({"type":"click","count":1})", none),
        command("touch bottom right", R"({"type":"touch","x":1,"y":1,"count":1})",
                {"move 1099,849", "left down 1", "left up 1"}),
        command("double touch top left", R"({"type":"touch","x":0,"y":0,"count":2})",
                {"move 100,50", "left down 1", "left up 1", "left down 2", "left up 2"}),
        command("touch centre", R"({"type":"touch","x":0.5,"y":0.5,"count":1})",
                {"move 599,449", "left down 1", "left up 1"}),
        command("touch left of the screen", R"({"type":"touch","x":-0.1,"y":0.5,"count":1})", none),
        command("touch below the screen", R"({"type":"touch","x":0.5,"y":1.01,"count":1})", none),
        command("touch without count", R"({"type":"touch","x":0.5,"y":0.5})", none),
        command("touch count 3", R"({"type":"touch","x":0.5,"y":0.5,"count":3})", none),
        command("touch y a string", R"({"type":"touch","x":0.5,"y":"0.5","count":1})", none)),
    caseName);

// One wheel click stands for 50 pixels, and amounts are rounded to whole pixels first: 0.4 becomes
// 0, while -49.5 becomes -50 and so a full click. An amount of 1000 is limited to 4 clicks instead
// of 20. A point needs both coordinates, and a bad one drops the scroll as well as the move.
INSTANTIATE_TEST_SUITE_P(
    Scroll, RemoteInputCommand,
    ::testing::Values(
        command("rounds to nothing", R"({"type":"scroll","dy":0.4})", none),
        command("one click", R"({"type":"scroll","dy":50})", {"wheel 1"}),
        command("half rounds away from zero", R"({"type":"scroll","dy":-49.5})", {"wheel -1"}),
        command("limited up", R"({"type":"scroll","dy":1000})", {"wheel 4"}),
        command("limited down", R"({"type":"scroll","dy":-1000})", {"wheel -4"}),
        command("at a point", R"({"type":"scroll","dy":100,"x":0,"y":1})",
                {"move 100,849", "wheel 2"}),
        command("x without y", R"({"type":"scroll","dy":100,"x":0.5})", none),
        command("point off the screen", R"({"type":"scroll","dy":100,"x":0.5,"y":2})", none),
        command("x null", R"({"type":"scroll","dy":100,"x":null,"y":0.5})", none),
        command("dy true", R"({"type":"scroll","dy":true})", none),
        command("no dy", R"({"type":"scroll","x":0.5,"y":0.5})", none)),
    caseName);

// Text goes out in pieces of at most 20 UTF-16 units, and an emoji takes two. After 19 letters it
// would end at unit 21, so the piece stops at 19 and the emoji opens the next one; after 18 it
// just fits. Invalid UTF-8 drops the whole text. CR LF becomes one LF, but a lone CR stays. Key
// names are matched exactly, including their case.
INSTANTIATE_TEST_SUITE_P(
    Keys, RemoteInputCommand,
    ::testing::Values(
        command("text", R"({"type":"text","text":"héllo"})", {"text héllo"}),
        command("empty text", R"({"type":"text","text":""})", none),
        command("text a number", R"({"type":"text","text":5})", none),
        CommandCase{"21 characters",
                    textCommand(std::string(21, 'a')),
                    {"text " + std::string(20, 'a'), "text a"}},
        CommandCase{"emoji that would split",
                    textCommand(std::string(19, 'a') + "😀"),
                    {"text " + std::string(19, 'a'), "text 😀"}},
        CommandCase{"emoji that fits",
                    textCommand(std::string(18, 'a') + "😀b"),
                    {"text " + std::string(18, 'a') + "😀", "text b"}},
        CommandCase{"broken UTF-8", textCommand("ab\xff"), none},
        CommandCase{"CR LF is one line break",
                    textCommand("a\r\nb\r\n\r\nc\rd\ne"),
                    {"text a\nb\n\nc\rd\ne"}},
        command("enter", R"({"type":"key","key":"enter"})", {"key 0xff0d down", "key 0xff0d up"}),
        command("backspace", R"({"type":"key","key":"backspace"})",
                {"key 0xff08 down", "key 0xff08 up"}),
        command("space is a game key only", R"({"type":"key","key":"space"})", none),
        command("key in capitals", R"({"type":"key","key":"Enter"})", none),
        command("paste", R"({"type":"shortcut","key":"paste"})",
                {"key 0x76 down +control", "key 0x76 up +control"}),
        command("copy", R"({"type":"shortcut","key":"copy"})",
                {"key 0x63 down +control", "key 0x63 up +control"}),
        command("select all", R"({"type":"shortcut","key":"selectAll"})",
                {"key 0x61 down +control", "key 0x61 up +control"}),
        command("undo", R"({"type":"shortcut","key":"undo"})",
                {"key 0x7a down +control", "key 0x7a up +control"}),
        command("unknown shortcut", R"({"type":"shortcut","key":"cut"})", none),
        command("shortcut of a named key", R"({"type":"shortcut","key":"enter"})", none),
        command("unknown type", R"({"type":"zoom","dx":1})", none)),
    caseName);

TEST(RemoteInput, TypesTextUpToItsLimitInChunks) {
  struct Case {
    std::string text;
    std::size_t chunks;
  };
  // The limit is 1024 UTF-16 units, not bytes or characters: 512 emoji are 2048 bytes but exactly
  // 1024 units, which gives 51 pieces of ten emoji and one of two. A single unit more drops the
  // whole text instead of cutting it short.
  for (const auto& [text, chunks] : {
           Case{std::string(1024, 'a'), 52},  // 51 of 20 units and one of 4
           Case{std::string(1025, 'a'), 0},
           Case{repeated("😀", 512), 52},  // ten emoji per chunk
           Case{repeated("😀", 512) + "a", 0},
       }) {
    Fixture fixture;
    const auto calls = fixture.send(textCommand(text));
    // With the fake's text budget unlimited, each piece is one recorded call, so the number of
    // calls is the number of pieces.
    EXPECT_EQ(calls.size(), chunks) << text.size() << " bytes";
  }
}

TEST(RemoteInput, MovesEdgeToEdgeAndStaysOnTheDisplay) {
  Fixture fixture;
  fixture.injector->pointer = PointerLocation{1090, 845};
  // 1090 + 250 and 845 + 200 both pass the far edges and stop at the last pixel, 1099 and 849.
  EXPECT_EQ(fixture.send(R"({"type":"move","dx":0.25,"dy":0.25})"), Calls{"move 1099,849"});
  fixture.injector->pointer = PointerLocation{110, 60};
  EXPECT_EQ(fixture.send(R"({"type":"move","dx":-0.25,"dy":-0.25})"), Calls{"move 100,50"});
  // A pointer on another monitor is brought onto the main display before it clicks.
  fixture.injector->pointer = PointerLocation{2500, -300};
  // A click has no position of its own and normally posts no move. Here 2500 is brought to 1099
  // and -300 to 50 before the button goes down.
  EXPECT_EQ(fixture.send(R"({"type":"click","button":"left","count":1})"),
            (Calls{"move 1099,50", "left down 1", "left up 1"}));
  // Without a readable position nothing moves or clicks.
  fixture.injector->pointer.reset();
  EXPECT_EQ(fixture.send(R"({"type":"move","dx":0.1,"dy":0})"), none);
  EXPECT_EQ(fixture.send(R"({"type":"click","button":"left","count":1})"), none);
}

TEST(RemoteInput, CarriesFractionsOfAPixelBetweenMoves) {
  Fixture fixture;
  // 0.6 pixel per move on the 1000 × 800 display.
  const char* move = R"({"type":"move","dx":0.0006,"dy":-0.00075})";
  // Positions are cut to whole pixels and the rest is kept: x adds up to 0.6, 1.2, 1.8 and 2.4, so
  // the pointer stands at 600, 601, 601 and 602. A move that does not reach a new pixel is still
  // posted, with the position unchanged.
  EXPECT_EQ(fixture.send(move), Calls{"move 600,450"});
  EXPECT_EQ(fixture.send(move), Calls{"move 601,449"});
  EXPECT_EQ(fixture.send(move), Calls{"move 601,449"});
  EXPECT_EQ(fixture.send(move), Calls{"move 602,448"});
}

TEST(RemoteInput, CarriesScrollPixelsToTheNextWheelClick) {
  struct Case {
    const char* name;
    std::vector<double> amounts;
    std::vector<Calls> expected;
  };
  // At 50 pixels a click, 240 gives 4 clicks and keeps 40, the next 240 makes 280, which gives 5
  // and keeps 30, and 20 more completes the last click. In the reversal, 40 is forgotten when the
  // direction changes: -30 and -30 then reach -60 and one click, whereas keeping it would leave
  // -20 and none.
  for (const auto& testCase : {
           Case{"slow scroll", {30, 30}, {none, {"wheel 1"}}},
           Case{"fast scroll", {240, 240, 20}, {{"wheel 4"}, {"wheel 5"}, {"wheel 1"}}},
           Case{"slow scroll down", {-20, -20, -20}, {none, none, {"wheel -1"}}},
           Case{"reversal starts afresh", {40, -30, -30}, {none, none, {"wheel -1"}}},
       }) {
    Fixture fixture;
    for (std::size_t i = 0; i < testCase.amounts.size(); ++i) {
      EXPECT_EQ(fixture.send(json{{"type", "scroll"}, {"dy", testCase.amounts[i]}}),
                testCase.expected[i])
          << testCase.name << " step " << i;
    }
  }
}

// ---- Game controls ----

json gameSnapshot(std::vector<std::string> keys, std::vector<std::string> buttons = {},
                  std::optional<std::pair<double, double>> delta = std::nullopt) {
  // A snapshot names everything held at that moment, not what changed, so a key missing from the
  // next one counts as released. The motion fields are left out altogether when no delta is given.
  json message{{"type", "gameInput"}, {"keys", keys}, {"buttons", buttons}};
  if (delta) {
    message["dx"] = delta->first;
    message["dy"] = delta->second;
  }
  return message;
}

TEST(RemoteInput, PostsGameControlsWithModifiersAndWithoutRepeat) {
  Fixture fixture;
  fixture.input->activate(fixture.session);
  // Shift goes down before w although the snapshot lists it second; w would otherwise arrive
  // without it. The word "held" shows that the key was posted with automatic repeat turned off.
  EXPECT_EQ(fixture.send(gameSnapshot({"w", "shift"})),
            (Calls{"key 0xffe1 down +shift held", "key 0x77 down +shift held"}));
  EXPECT_EQ(fixture.send(gameSnapshot({"w", "shift"})), none) << "a repeated snapshot is silent";

  fixture.injector->pointer = PointerLocation{2000, 10};
  // The keys are unchanged and stay silent. The new button first brings the pointer from another
  // monitor onto the display, as an ordinary click does.
  EXPECT_EQ(fixture.send(gameSnapshot({"w", "shift"}, {"left"})),
            (Calls{"move 1099,50", "left down 1 +shift"}));
  // Releases come before presses and motion comes last. Key w goes up while shift still applies,
  // then shift itself, then f12 goes down. The motion is -0.1 of 1000 and 0.05 of 800, and the
  // button that is still held adds no line.
  EXPECT_EQ(fixture.send(gameSnapshot({"f12"}, {"left"}, std::pair{-0.1, 0.05})),
            (Calls{"key 0x77 up +shift held", "key 0xffe1 up held", "key 0xffc9 down held",
                   "move by -100,40"}));
  // At the edge the whole move is still posted: games read the motion, and the server keeps the
  // pointer on the screen.
  EXPECT_EQ(fixture.send(gameSnapshot({"f12"}, {"left"}, std::pair{0, -0.25})),
            Calls{"move by 0,-200"});
  fixture.input->releaseAll();
  // The button is released before the key, and without a shift mark because shift went up earlier.
  EXPECT_EQ(fixture.injector->take(), (Calls{"left up 1", "key 0xffc9 up held"}));
}

TEST(RemoteInput, CarriesFractionsOfAPixelBetweenGameMoves) {
  Fixture fixture;
  fixture.input->activate(fixture.session);
  const auto slow = gameSnapshot({}, {}, std::pair{0.0004, 0.0});  // 0.4 pixel
  // Whole pixels, rounded; what is left over is carried to the next move.
  EXPECT_EQ(fixture.send(slow), none);
  // The sum is rounded, not cut as for ordinary moves: 0.4 gives 0, 0.8 gives 1 and leaves -0.2,
  // then 0.2 gives 0 and 0.6 gives 1. A motion of zero pixels is not posted.
  EXPECT_EQ(fixture.send(slow), Calls{"move by 1,0"});
  EXPECT_EQ(fixture.send(slow), none);
  EXPECT_EQ(fixture.send(slow), Calls{"move by 1,0"});
}

TEST(RemoteInput, TakesGameControlsOnlyFromTheActiveSession) {
  Fixture fixture;
  EXPECT_EQ(fixture.send(gameSnapshot({"w"})), none) << "no session active yet";
  fixture.input->activate(fixture.session);
  // handle() is called directly because send() would use the fixture's own session.
  fixture.input->handle(gameSnapshot({"a"}), Uuid::random());
  EXPECT_EQ(fixture.injector->take(), none);

  EXPECT_EQ(fixture.send(gameSnapshot({"a"})), Calls{"key 0x61 down held"});
  fixture.input->resetSession();
  // Ending the session has to let go of its keys, since no later snapshot from it would be
  // accepted to do so.
  EXPECT_EQ(fixture.injector->take(), Calls{"key 0x61 up held"});
  EXPECT_EQ(fixture.send(gameSnapshot({"a"})), none) << "the session is over";

  // A new approval releases and adopts its session.
  const Uuid next = Uuid::random();
  fixture.input->activate(next);
  fixture.input->handle(gameSnapshot({"b"}), next);
  fixture.input->activate(Uuid::random());
  // Key b is released by the second activate(), before any snapshot of the new session arrives.
  EXPECT_EQ(fixture.injector->take(), (Calls{"key 0x62 down held", "key 0x62 up held"}));
}

struct ReleaseCase {
  const char* name;
  json message;
  Calls expected;
};
void PrintTo(const ReleaseCase& testCase, std::ostream* out) { *out << testCase.name; }

class RemoteInputRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(RemoteInputRelease, OrdinaryCommandsReleaseHeldGameControls) {
  Fixture fixture;
  fixture.input->activate(fixture.session);
  // Puts w down first. Its press is not in the compared result, because the next send() clears the
  // list.
  fixture.send(gameSnapshot({"w"}));
  EXPECT_EQ(fixture.send(GetParam().message), GetParam().expected);
}

const Calls releaseW{"key 0x77 up held"};

// A message with a text type that is not a valid game snapshot releases what is held, even if the
// command is then refused, and the release comes before the command's own effect. A message
// without a usable type changes nothing, so w stays down. A key named twice or 17 keys make the
// whole snapshot invalid; none of its keys is pressed.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoteInputRelease,
    ::testing::Values(ReleaseCase{"valid move",
                                  json::parse(R"({"type":"move","dx":0.1,"dy":0})"),
                                  {"key 0x77 up held", "move 700,450"}},
                      ReleaseCase{"move with dx true",
                                  json::parse(R"({"type":"move","dx":true,"dy":0})"), releaseW},
                      ReleaseCase{"unknown type", json::parse(R"({"type":"zoom"})"), releaseW},
                      ReleaseCase{"invalid game snapshot", gameSnapshot({"w", "w"}), releaseW},
                      ReleaseCase{"game snapshot with 17 keys",
                                  gameSnapshot({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j",
                                                "k", "l", "m", "n", "o", "p", "q"}),
                                  releaseW},
                      ReleaseCase{"no type", json::parse(R"({"dx":0.1,"dy":0})"), none},
                      ReleaseCase{"type not a string", json::parse(R"({"type":7})"), none},
                      ReleaseCase{"not an object", json::parse(R"(["move"])"), none}),
    caseName);

TEST(RemoteInput, WatchdogReleasesAfterASecondWithoutSnapshots) {
  Fixture fixture;
  fixture.input->activate(fixture.session);
  // Shifts the snapshots by 0.1 s, so that they do not fall on the same moments as the watchdog's
  // runs.
  fixture.queue.advance(0.1);
  fixture.send(gameSnapshot({"w"}));  // at 1000.1

  // Snapshots every half second keep the key down.
  for (int i = 0; i < 6; ++i) {
    fixture.queue.advance(0.5);
    fixture.send(gameSnapshot({"w"}));
  }
  // The watchdog runs every 0.2 s; the first run a second or more after the last snapshot lets go.
  fixture.queue.advance(0.95);
  // The last snapshot came at 1003.1. It is now 1004.05, still less than a second later; the next
  // step ends at 1004.25, beyond it.
  EXPECT_EQ(fixture.injector->take(), none);
  fixture.queue.advance(0.2);
  EXPECT_EQ(fixture.injector->take(), releaseW);
  fixture.queue.advance(5);
  EXPECT_EQ(fixture.injector->take(), none) << "nothing held: nothing more";
}

TEST(RemoteInput, WithoutAccessNothingIsPostedAndHeldInputIsReleased) {
  Fixture fixture;
  fixture.input->activate(fixture.session);
  fixture.send(gameSnapshot({"w"}));
  fixture.injector->trusted = false;
  EXPECT_FALSE(fixture.input->isTrusted());
  // The watchdog notices within one run.
  fixture.queue.advance(0.2);
  // The snapshot is only 0.2 s old, so this release comes from the lost access and not from the
  // one-second limit.
  EXPECT_EQ(fixture.injector->take(), releaseW);
  // Commands only release.
  fixture.injector->trusted = true;
  fixture.send(gameSnapshot({"w"}));
  fixture.injector->trusted = false;
  // The held key goes up, but the move that triggered the release is not posted. The next command
  // finds nothing held and so leaves no line at all.
  EXPECT_EQ(fixture.send(R"({"type":"move","dx":0.1,"dy":0})"), releaseW);
  EXPECT_EQ(fixture.send(R"({"type":"key","key":"enter"})"), none);
}

TEST(RemoteInput, TextTheKeyboardCannotTakeYetGoesOnLaterWithLaterCommandsBehindIt) {
  Fixture fixture;
  fixture.injector->textBudget = 3;
  // The injector takes three characters, and "defgh" stays in the queue for a later try.
  EXPECT_EQ(fixture.send(textCommand("abcdefgh")), Calls{"text abc"});
  // Nothing waits on this thread: the command returns at once, and what follows waits its turn.
  EXPECT_EQ(fixture.send(R"({"type":"key","key":"enter"})"), Calls{});
  EXPECT_EQ(fixture.send(textCommand("ij")), Calls{});
  fixture.queue.advance(textRetrySeconds);
  // The empty piece is the retry itself: the budget is used up, so the injector was asked again
  // and took nothing.
  EXPECT_EQ(fixture.injector->take(), Calls{"text "}) << "still no room";
  fixture.injector->textBudget = 100;
  fixture.queue.advance(textRetrySeconds);
  // The order of sending is kept: the rest of the first text, then enter, then the second text. If
  // enter overtook the text, it would land in the middle of it.
  EXPECT_EQ(fixture.injector->take(),
            (Calls{"text defgh", "key 0xff0d down", "key 0xff0d up", "text ij"}));
  // Nothing waits any more, so commands are posted at once again.
  EXPECT_EQ(fixture.send(R"({"type":"key","key":"tab"})"),
            (Calls{"key 0xff09 down", "key 0xff09 up"}));
  fixture.queue.advance(textBindingSeconds);
  EXPECT_EQ(fixture.injector->endTextCount, 1);

  // A session that ends drops what still waits.
  fixture.injector->textBudget = 0;
  fixture.send(textCommand("kl"));
  fixture.send(R"({"type":"key","key":"enter"})");
  // Both the text and the enter behind it are dropped. The larger budget and the second of queue
  // time that follow show that nothing is typed later.
  fixture.input->resetSession();
  fixture.injector->textBudget = 100;
  fixture.queue.advance(1);
  EXPECT_EQ(fixture.injector->take(), Calls{});
  fixture.queue.advance(textBindingSeconds);
  // The undo still comes for the attempt at "kl", although the injector took none of its
  // characters.
  EXPECT_EQ(fixture.injector->endTextCount, 2);
}

TEST(RemoteInput, UndoesTextKeyboardChangesAWhileAfterTheLastText) {
  Fixture fixture;
  fixture.send(textCommand("é"));
  fixture.queue.advance(textBindingSeconds - 0.1);
  fixture.send(textCommand("€"));
  fixture.queue.advance(textBindingSeconds - 0.1);
  // Each text starts the wait again. Nearly two full waits have passed since the first text, but
  // the second is 0.1 s short of one.
  EXPECT_EQ(fixture.injector->endTextCount, 0);
  fixture.queue.advance(0.2);
  EXPECT_EQ(fixture.injector->endTextCount, 1);
  fixture.queue.advance(5 * textBindingSeconds);
  // Five more waits show that the undo happens once and does not repeat.
  EXPECT_EQ(fixture.injector->endTextCount, 1);

  // Going away with text changes pending undoes them at once, and only then.
  fixture.send(textCommand("😀"));
  fixture.input.reset();
  // Destroying the object cannot leave the undo to a timer, so it has to happen right there.
  EXPECT_EQ(fixture.injector->endTextCount, 2);
  Fixture idle;
  idle.send(textCommand("é"));
  idle.queue.advance(textBindingSeconds);
  idle.input.reset();
  // The timer already did the undo here, so destruction adds no second one.
  EXPECT_EQ(idle.injector->endTextCount, 1);
  EXPECT_EQ(fixture.queue.activeTimers(), 0u) << "no timer outlives remote input";
}

}  // namespace
}  // namespace tessavue
