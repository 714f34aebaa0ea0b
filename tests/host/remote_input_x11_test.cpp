// Remote input on a real X server: what the phone's commands do to the pointer and what a window
// receives.

#include <gtest/gtest.h>

#include <X11/extensions/XInput2.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/host/remote_input.hpp"
#include "tests/platform/xtest_test_window.hpp"

namespace tessavue {
namespace {

using nlohmann::json;
using testing::TestScreen;

// The last pixel in each direction, 1023 and 767, as coordinates start at 0.
constexpr int maxX = TestScreen::width - 1;
constexpr int maxY = TestScreen::height - 1;

class RemoteInputX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion in SetUp keeps the test body from running, so the tests can use the
    // injector and input without checking them.
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    injector = createXTestInputInjector(screen.name());
    ASSERT_TRUE(injector->isTrusted());
    input = std::make_unique<RemoteInput>(queue, injector, clock);
  }

  void TearDown() override {
    // The input goes first because it may still post through the injector, for example to undo
    // text changes. Both are gone before the screen, declared first and destroyed last, takes its
    // server away.
    input.reset();
    injector.reset();
  }

  // Carries out `message`, then waits until the server has handled what it posted and reads
  // what the window received.
  void send(const json& message) {
    input->handle(message, session);
    settle();
  }
  void send(const char* message) { send(json::parse(message)); }
  // The answer of pointerLocation() is not used. The server handles the requests of one connection
  // in order, so once the reply is here, everything posted before it has been handled, and
  // collect() can then read the resulting events on the window's side.
  void settle() {
    injector->pointerLocation();  // a round trip on the posting connection
    screen.collect();
  }

  TestScreen screen;
  FakeClock clock{1000};
  ManualMainQueue queue{clock};
  std::shared_ptr<InputInjector> injector;
  std::unique_ptr<RemoteInput> input;
  Uuid session = Uuid::random();
};

struct PointerCase {
  const char* name;
  std::pair<int, int> start;
  const char* message;
  std::pair<int, int> expected;
};

// Ordinary moves cut to whole pixels: 512 + 102.4 gives 614 and 384 + 76.8 gives 460. A move of 1
// is limited to a quarter, 256 or 192 pixels. Points span the first to the last pixel, so 0.5 is
// 511.5 cut to 511, and 0.25 and 0.75 give 255 and 575. A touch off the screen leaves the pointer
// where it was.
TEST_F(RemoteInputX11, MovesAndTouchesLandWhereTheySayWithinTheScreen) {
  for (const auto& testCase : {
           // 0.1 of 1024 is 102.4 pixels and 0.1 of 768 is 76.8: whole pixels now, the rest later.
           PointerCase{"move", {512, 384}, R"({"type":"move","dx":0.1,"dy":0.1})", {614, 460}},
           PointerCase{"move limited", {512, 384}, R"({"type":"move","dx":1,"dy":-1})", {768, 192}},
           PointerCase{
               "right edge", {1000, 384}, R"({"type":"move","dx":0.25,"dy":0})", {maxX, 384}},
           PointerCase{"left edge", {10, 384}, R"({"type":"move","dx":-0.25,"dy":0})", {0, 384}},
           PointerCase{"top edge", {512, 5}, R"({"type":"move","dx":0,"dy":-0.25})", {512, 0}},
           PointerCase{
               "bottom edge", {512, 760}, R"({"type":"move","dx":0,"dy":0.25})", {512, maxY}},
           PointerCase{"touch bottom right",
                       {512, 384},
                       R"({"type":"touch","x":1,"y":1,"count":1})",
                       {maxX, maxY}},
           PointerCase{
               "touch top left", {512, 384}, R"({"type":"touch","x":0,"y":0,"count":1})", {0, 0}},
           PointerCase{
               "touch centre", {0, 0}, R"({"type":"touch","x":0.5,"y":0.5,"count":1})", {511, 383}},
           PointerCase{"touch off the screen",
                       {20, 30},
                       R"({"type":"touch","x":1.5,"y":0.5,"count":1})",
                       {20, 30}},
           PointerCase{"scroll at a point",
                       {20, 30},
                       R"({"type":"scroll","dy":60,"x":0.25,"y":0.75})",
                       {255, 575}},
       }) {
    input = std::make_unique<RemoteInput>(queue, injector, clock);  // no carried fractions
    // The start is set from the test's side and not through the injector, so the input has to read
    // the real position from the server.
    screen.warpPointer(testCase.start.first, testCase.start.second);
    send(testCase.message);
    EXPECT_EQ(screen.pointer(), testCase.expected) << testCase.name;
  }
}

TEST_F(RemoteInputX11, ClicksReachTheWindowInOrder) {
  screen.warpPointer(300, 200);
  send(R"({"type":"click","button":"left","count":2})");
  ASSERT_EQ(screen.buttons.size(), 4u);
  // Even entries are presses and odd ones releases, so a double click reads down, up, down, up
  // with no overlap.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(screen.buttons[i].press, i % 2 == 0) << i;
    EXPECT_EQ(screen.buttons[i].button, 1u);
    EXPECT_EQ(std::pair(screen.buttons[i].x, screen.buttons[i].y), std::pair(300, 200));
    if (i > 0) {
      EXPECT_GE(screen.buttons[i].time, screen.buttons[i - 1].time);
    }
  }
  // Close enough together for any double-click interval (the shortest in common use is 250 ms).
  EXPECT_LT(screen.buttons[2].time - screen.buttons[0].time, 250u);

  screen.clear();
  send(R"({"type":"click","button":"right","count":1})");
  ASSERT_EQ(screen.buttons.size(), 2u);
  // X numbers the right button 3; 2 is the middle one.
  EXPECT_EQ(screen.buttons[0].button, 3u);
  EXPECT_TRUE(screen.buttons[0].press);
  EXPECT_FALSE(screen.buttons[1].press);

  screen.clear();
  send(R"({"type":"touch","x":1,"y":0,"count":2})");
  ASSERT_EQ(screen.buttons.size(), 4u);
  // The pointer has to arrive before the first press, or that press would carry the old position.
  for (const auto& button : screen.buttons) {
    EXPECT_EQ(std::pair(button.x, button.y), std::pair(maxX, 0));
  }
}

TEST_F(RemoteInputX11, ScrollsArriveAsWheelClicksUpForPositiveAmounts) {
  screen.warpPointer(400, 400);
  send(R"({"type":"scroll","dy":100})");
  send(R"({"type":"scroll","dy":-240})");
  send(R"({"type":"scroll","dy":0.4})");
  std::vector<unsigned> pressed;
  for (const auto& button : screen.buttons) {
    if (button.press) pressed.push_back(button.button);
  }
  // X reports the wheel as buttons, 4 for up and 5 for down. At 50 pixels a click, 100 gives two
  // clicks; -240 gives four and keeps 40 pixels. The last amount, 0.4, rounds to nothing and adds
  // none.
  EXPECT_EQ(pressed, (std::vector<unsigned>{4, 4, 5, 5, 5, 5}));
  EXPECT_EQ(screen.buttons.size(), 2 * pressed.size()) << "every press is released";
}

struct KeyCase {
  const char* message;
  std::vector<unsigned long> pressed;  // keysyms, Shift included
  bool withControl;                    // the main key arrives with Control held
};

TEST_F(RemoteInputX11, KeysAndShortcutsArriveAsTheirKeys) {
  for (const auto& testCase : {
           KeyCase{R"({"type":"key","key":"enter"})", {XK_Return}, false},
           KeyCase{R"({"type":"key","key":"backspace"})", {XK_BackSpace}, false},
           KeyCase{R"({"type":"key","key":"tab"})", {XK_Tab}, false},
           KeyCase{R"({"type":"key","key":"escape"})", {XK_Escape}, false},
           KeyCase{R"({"type":"key","key":"left"})", {XK_Left}, false},
           KeyCase{R"({"type":"key","key":"down"})", {XK_Down}, false},
           KeyCase{R"({"type":"shortcut","key":"copy"})", {XK_Control_L, XK_c}, true},
           KeyCase{R"({"type":"shortcut","key":"paste"})", {XK_Control_L, XK_v}, true},
           KeyCase{R"({"type":"shortcut","key":"selectAll"})", {XK_Control_L, XK_a}, true},
           KeyCase{R"({"type":"shortcut","key":"undo"})", {XK_Control_L, XK_z}, true},
       }) {
    screen.clear();
    send(testCase.message);
    // The argument keeps modifier keys in the list, so Control_L is expected ahead of the letter.
    EXPECT_EQ(screen.pressedKeysyms(true), testCase.pressed) << testCase.message;
    // One release for each press. Stopping here on a mismatch also keeps the index below within
    // the list.
    ASSERT_EQ(screen.keys.size(), 2 * testCase.pressed.size()) << testCase.message;
    // The main key goes down and up inside whatever modifier it needs.
    const auto& mainPress = screen.keys[testCase.pressed.size() - 1];
    // The state of an X key event tells which modifiers were down just before it, so a shortcut's
    // letter shows Control only if Control was pressed first.
    EXPECT_EQ((mainPress.state & ControlMask) != 0, testCase.withControl) << testCase.message;
    EXPECT_FALSE(screen.keys.back().press);
    if (testCase.withControl) {
      // Control goes up last: Control down, letter down, letter up, Control up. Released any
      // earlier, it would not cover the whole stroke of the letter.
      EXPECT_EQ(screen.keys.back().keysym, XK_Control_L);
    }
  }
}

struct TextCase {
  const char* name;
  std::string text;
  std::vector<unsigned long> typed;
};

// Works for printable ASCII, whose X keysyms equal the character codes: 'T' is 0x54 in both.
std::vector<unsigned long> latinKeysyms(const std::string& ascii) {
  std::vector<unsigned long> symbols;
  for (char c : ascii) symbols.push_back(static_cast<unsigned char>(c));
  return symbols;
}

TEST_F(RemoteInputX11, TextArrivesAsItsCharactersInOrder) {
  const std::string sentence = "The quick brown fox jumps over the lazy dog 42";
  ASSERT_EQ(sentence.size(), 46u);
  // 45 characters split into pieces of 20, 20 and 5, so the case crosses two borders between
  // pieces.
  const std::string fortyFive = sentence.substr(0, 45);
  // Characters beyond Latin-1 have the keysym 0x1000000 plus their code point, so U+20AC is
  // 0x10020ac, while U+00E9 is simply 0xe9. LF and CR each type Return, CR LF types one, and the
  // control character 0x01 types nothing. The literal is split after \x01 because the following d
  // would otherwise be read as part of the hex escape.
  for (const auto& testCase : {
           TextCase{"beyond the keyboard", "é€😀", {0xe9, 0x10020ac, 0x101f600}},
           TextCase{"45 characters over three pieces", fortyFive, latinKeysyms(fortyFive)},
           TextCase{
               "repeats and mixtures", "é1é€a€", {0xe9, XK_1, 0xe9, 0x10020ac, XK_a, 0x10020ac}},
           TextCase{"line breaks and tabs",
                    "a\tb\nc\r\x01"
                    "d",
                    {XK_a, XK_Tab, XK_b, XK_Return, XK_c, XK_Return, XK_d}},
           TextCase{"CR LF is one line break", "a\r\nb\r\n", {XK_a, XK_Return, XK_b, XK_Return}},
       }) {
    screen.clear();
    send(json{{"type", "text"}, {"text", testCase.text}});
    // Without the argument, modifiers are left out: the capital T needs Shift, but the expected
    // list names only the T.
    EXPECT_EQ(screen.pressedKeysyms(), testCase.typed) << testCase.name;
    std::size_t releases = 0;
    for (const auto& key : screen.keys) releases += key.press ? 0 : 1;
    EXPECT_EQ(releases * 2, screen.keys.size()) << testCase.name << ": every press is released";
  }
}

TEST_F(RemoteInputX11, KeysBoundForTextAreFreedAfterwards) {
  send(json{{"type", "text"}, {"text", "é€😀"}});
  std::vector<unsigned> bound;
  for (const auto& key : screen.keys) {
    // Collects the keycodes that the server assigned to the three characters, since the test
    // cannot know beforehand which ones the injector picks.
    if (key.press) bound.push_back(key.keycode);
  }
  ASSERT_EQ(bound.size(), 3u);
  // The keycodes still carry their characters after the text has been typed. An application that
  // looks up a keycode late would read the wrong character if they were cleared at once.
  for (auto keycode : bound) EXPECT_FALSE(screen.keycodeIsEmpty(keycode));
  // Lets the timer for undoing text changes run, 0.1 s past its delay.
  queue.advance(textBindingSeconds + 0.1);
  for (auto keycode : bound) EXPECT_TRUE(screen.keycodeIsEmpty(keycode)) << keycode;
}

TEST_F(RemoteInputX11, HeldGameKeyPressesOnceWithoutAutoRepeat) {
  const unsigned keycodeW = XKeysymToKeycode(screen.display, XK_w);
  // The server does repeat held keys: a key held by plain XTest for a second presses again.
  const unsigned keycodeX = XKeysymToKeycode(screen.display, XK_x);
  // Posted on the test's own connection, past the injector, so the repeat setting of the key stays
  // as the server has it.
  XTestFakeKeyEvent(screen.display, keycodeX, True, CurrentTime);
  XSync(screen.display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  XTestFakeKeyEvent(screen.display, keycodeX, False, CurrentTime);
  screen.collect();
  // Without this check the test would also pass on a server that never repeats keys, and so prove
  // nothing.
  ASSERT_GT(screen.pressedKeysyms().size(), 1u) << "the server repeats no keys; nothing to show";
  screen.clear();

  input->activate(session);
  // The inner braces make a JSON array with one name. An empty list has to be written
  // json::array(), since empty braces would give null.
  const json hold{{"type", "gameInput"}, {"keys", {"w"}}, {"buttons", json::array()}};
  for (int i = 0; i < 15; ++i) {  // 1.5 s of snapshots, ten a second
    send(hold);
    // Two clocks move together here: the real sleep gives the server time to repeat the key if it
    // were going to, and advancing the queue moves the fake clock that the watchdog uses. With a
    // snapshot each 0.1 s, the watchdog's limit of one second is never reached.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue.advance(0.1);
  }
  EXPECT_FALSE(screen.autoRepeats(keycodeW)) << "repeat is off while held";
  // A snapshot with empty lists is still valid and means that everything has been let go.
  send(json{{"type", "gameInput"}, {"keys", json::array()}, {"buttons", json::array()}});
  // One press in 1.5 s, although fifteen snapshots named the key.
  EXPECT_EQ(screen.pressedKeysyms(), std::vector<unsigned long>{XK_w});
  ASSERT_EQ(screen.keys.size(), 2u);
  EXPECT_FALSE(screen.keys[1].press);
  EXPECT_TRUE(screen.autoRepeats(keycodeW)) << "repeat is back after the release";
}

TEST_F(RemoteInputX11, GameButtonsDragAndLetGoWhenSnapshotsStop) {
  input->activate(session);
  screen.warpPointer(100, 100);
  send(json{{"type", "gameInput"},
            {"keys", {"shift"}},
            {"buttons", {"left"}},
            {"dx", 0.25},
            {"dy", 0.25}});
  // A quarter of 1024 is 256 and a quarter of 768 is 192, both added to 100.
  EXPECT_EQ(screen.pointer(), std::pair(356, 292));
  ASSERT_EQ(screen.buttons.size(), 1u);
  EXPECT_TRUE(screen.buttons[0].press);
  // The button goes down at the old position and the motion follows, so the drag starts where the
  // pointer was.
  EXPECT_EQ(std::pair(screen.buttons[0].x, screen.buttons[0].y), std::pair(100, 100));
  ASSERT_EQ(screen.keys.size(), 1u);
  EXPECT_EQ(screen.keys[0].keysym, XK_Shift_L);

  // Only the fake clock moves, so the release comes from the timer without any further message;
  // settle() then waits for the server to deliver it.
  queue.advance(1.2);  // no snapshot for over a second: the watchdog lets go
  settle();
  ASSERT_EQ(screen.buttons.size(), 2u);
  EXPECT_FALSE(screen.buttons[1].press);
  ASSERT_EQ(screen.keys.size(), 2u);
  EXPECT_FALSE(screen.keys[1].press);
}

// What a game reads: the raw relative motion of the pointer devices, before the server keeps the
// pointer on the screen.
class RawMotion {
 public:
  // Listens on a connection of its own. If the display does not open or lacks XInput 2, the
  // constructor returns early and ready() stays false, so a test must check ready() before calling
  // take().
  explicit RawMotion(const std::string& display) : connection(XOpenDisplay(display.c_str())) {
    int event = 0, error = 0;
    int major = 2, minor = 0;
    if (!connection || !XQueryExtension(connection, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(connection, &major, &minor) != Success) {
      return;
    }
    // One bit per event type, in an array long enough for the highest one.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    // Master devices only: listening to the physical devices as well would report the same motion
    // twice.
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    XISelectEvents(connection, DefaultRootWindow(connection), &mask, 1);
    // Waits until the server has handled the selection, so that no motion posted afterwards is
    // missed.
    XSync(connection, False);
    selected = true;
  }
  ~RawMotion() {
    if (connection) XCloseDisplay(connection);
  }
  // A copy would close the same connection a second time.
  RawMotion(const RawMotion&) = delete;
  RawMotion& operator=(const RawMotion&) = delete;

  bool ready() const { return selected; }

  // The sum of the raw motion received since the last call. Call after a round trip on the
  // posting connection.
  std::pair<double, double> take() {
    // Brings the events the server has already sent into the local queue, where XPending can see
    // them.
    XSync(connection, False);
    double dx = 0, dy = 0;
    while (XPending(connection) > 0) {
      XEvent event;
      XNextEvent(connection, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      // The data of such an event has to be fetched separately. When the fetch fails there is
      // nothing to free, so the loop goes on without reaching XFreeEventData; each successful
      // fetch is paired with it below.
      if (cookie->type != GenericEvent || cookie->extension != opcode ||
          !XGetEventData(connection, cookie)) {
        continue;
      }
      if (cookie->evtype == XI_RawMotion) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        // The values are packed: there is one for each axis set in the mask and none for the
        // others. That is why the pointer advances only for set bits. If only axis 1 moved, the
        // first value is its distance.
        const double* value = raw->raw_values;
        // mask_len counts bytes, and each byte covers eight axes.
        for (int axis = 0; axis < raw->valuators.mask_len * 8; ++axis) {
          if (!XIMaskIsSet(raw->valuators.mask, axis)) continue;
          if (axis == 0) dx += *value;
          if (axis == 1) dy += *value;
          ++value;
        }
      }
      XFreeEventData(connection, cookie);
    }
    return {dx, dy};
  }

 private:
  Display* connection;
  int opcode = 0;
  bool selected = false;
};

TEST_F(RemoteInputX11, GameMotionIsPostedWholeAtTheEdgeAndInTheMiddle) {
  RawMotion raw(screen.name());
  ASSERT_TRUE(raw.ready()) << "the server has no XInput 2";
  input->activate(session);
  struct Case {
    const char* name;
    std::pair<int, int> start;
    double dx, dy;
    int moves;
    // Whole pixels, with the rest carried on: three moves of 102.4 are 307.2 and arrive as 307,
    // and two of -76.8 are -153.6 and arrive as -154. Rounding also puts the middle case at y 461,
    // where an ordinary move, which cuts, reaches 460.
    std::pair<double, double> motion;  // the raw motion of all the moves together
    std::pair<int, int> pointer;
  };
  // 0.1 of 1024 is 102.4 pixels and 0.1 of 768 is 76.8.
  for (const auto& test : {
           Case{"middle", {512, 384}, 0.1, 0.1, 1, {102, 77}, {614, 461}},
           Case{"at the right edge", {maxX, 384}, 0.1, 0, 3, {307, 0}, {maxX, 384}},
           Case{"at the top left corner", {0, 0}, -0.1, -0.1, 2, {-205, -154}, {0, 0}},
           Case{"into the bottom edge and along it",
                {512, maxY},
                0.05,
                0.1,
                2,
                {102, 154},
                {614, maxY}},
           // Half a pixel a move: nothing is lost to rounding over many moves.
           Case{"slow", {512, 384}, 0.5 / 1024, 0, 8, {4, 0}, {516, 384}},
       }) {
    SCOPED_TRACE(test.name);
    // Drops the fractions of the previous case. The first case leaves 0.4 pixel in x; added to the
    // 307.2 of the second, it would make 308 instead of 307.
    input->resetSession();
    input->activate(session);
    screen.warpPointer(test.start.first, test.start.second);
    // Empties what arrived before the measured moves, so the sum below covers these moves alone.
    raw.take();
    for (int i = 0; i < test.moves; ++i) {
      send(json{{"type", "gameInput"},
                {"keys", json::array()},
                {"buttons", json::array()},
                {"dx", test.dx},
                {"dy", test.dy}});
    }
    // Exact comparison works because only whole pixels are posted. The round trip that take() asks
    // for was made in the last send().
    EXPECT_EQ(raw.take(), test.motion);
    EXPECT_EQ(screen.pointer(), test.pointer);
  }
}

// UTF-8 of `count` distinct CJK characters.
std::string distinctCjk(std::size_t count) {
  std::string text;
  // Steps of 5 keep the characters distinct. 400 of them end at U+55CB, still within the range of
  // three UTF-8 bytes; the first, U+4E00, is e4 b8 80.
  for (char32_t c = U'\u4e00'; count > 0; c += 5, --count) {
    text += static_cast<char>(0xe0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (c & 0x3f));
  }
  return text;
}

// A file that cannot be opened gives an empty string, so a caller that polls for its contents can
// simply go on waiting.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(RemoteInputX11, ALongTextOfDistinctCharactersNeverHoldsUpTheQueueAndKeepsItsPlace) {
  testing::KeyLogger application(screen.name(), screen.window);
  ASSERT_TRUE(application.ready());
  const std::string text = distinctCjk(400);
  input->handle(json{{"type", "text"}, {"text", text}}, session);
  // Sent while most of the text still waits, so it has to line up behind it.
  input->handle(json::parse(R"({"type":"key","key":"enter"})"), session);
  // More characters than free slots: the rest is typed from the queue, not in this call.
  injector->pointerLocation();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(application.waitFor(0).size(), 400u);
  // Each round gives the application 50 ms of real time to read its events and then runs one retry
  // on the fake clock. The limit of 200 rounds, about ten seconds, ends the loop if the text stops
  // making progress.
  for (int i = 0; i < 200 && application.waitFor(0).size() < 401; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.advance(textRetrySeconds);
  }
  std::vector<unsigned long> expected;
  // The same steps of 5 as in distinctCjk: the second character is U+4E05, keysym 0x1004e05.
  for (std::size_t i = 0; i < 400; ++i) expected.push_back(0x1000000ul + U'\u4e00' + 5 * i);
  expected.push_back(XK_Return);
  // Comparing the whole list catches a lost, doubled or swapped character as well as a Return that
  // overtook the text.
  EXPECT_EQ(application.waitFor(401), expected);
}

// Real xterm, stopped while the text arrives and continued afterwards: it reads every event late,
// after the keyboard changes made for the text.
TEST(RemoteInputXterm, TextArrivesExactlyInAnXtermThatReadsItLate) {
  auto server = testing::XvfbServer::start("1024x768x24");
  ASSERT_TRUE(server);
  Display* display = XOpenDisplay(server->display().c_str());
  ASSERT_TRUE(display);
  struct Case {
    const char* name;
    const char* layouts;
    std::string text;
  };
  for (const auto& test : {
           Case{"100 distinct characters outside the keymap", "us", distinctCjk(100)},
           Case{"English with a first layout that is not", "ru,us",
                "The quick brown fox jumps over the lazy dog; 0123456789 times!"},
       }) {
    SCOPED_TRACE(test.name);
    // With "ru,us" the active first layout has no Latin letters, so English text must not rely on
    // the keys of the current layout.
    const std::string layout =
        "setxkbmap -display " + server->display() + " -layout " + test.layouts;
    ASSERT_EQ(std::system(layout.c_str()), 0);
    testing::TemporaryFolder folder;
    const std::string typed = folder.path() + "/typed";
    // Raw mode without echo passes the typed bytes unchanged to cat, which writes them to the
    // file; otherwise the terminal would treat some of them as editing keys. The UTF-8 locale
    // fixes how xterm encodes characters.
    auto xterm = testing::ServiceProcess::start(
        {"xterm", "-display", server->display(), "-geometry", "80x24+0+0", "-e", "sh", "-c",
         "stty raw -echo; exec cat > '" + typed + "'"},
        {"LC_ALL=C.UTF-8", "XMODIFIERS="});
    ASSERT_TRUE(xterm);
    // Its window is mapped and its shell is reading.
    Window terminal = None;
    // Waits at most five seconds for both signs. The shell creates the file only after stty has
    // run, so its existence also means that raw mode is set.
    for (int i = 0; i < 500 && (terminal == None || access(typed.c_str(), F_OK) != 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Window rootReturn = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count);
      for (unsigned k = 0; k < count; ++k) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[k], &attributes) &&
            attributes.map_state == IsViewable) {
          terminal = children[k];
        }
      }
      // XQueryTree allocates the list of children, and the caller has to free it on each round.
      if (children) XFree(children);
    }
    ASSERT_NE(terminal, None);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Key events go to the window with the focus, so the terminal is given it by hand.
    XSetInputFocus(display, terminal, RevertToPointerRoot, CurrentTime);
    XSync(display, False);

    FakeClock clock{1000};
    ManualMainQueue queue{clock};
    std::shared_ptr<InputInjector> injector = createXTestInputInjector(server->display());
    RemoteInput input(queue, injector, clock);
    const Uuid session = Uuid::random();
    // From here on the events pile up unread while the text is posted.
    ASSERT_EQ(kill(xterm->pid(), SIGSTOP), 0);
    input.handle(json{{"type", "text"}, {"text", test.text}}, session);
    // Waits until the server has handled the whole posting, while xterm is still stopped. The
    // queue is not advanced in this test, so the text has to go out within the one handle() call.
    injector->pointerLocation();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(kill(xterm->pid(), SIGCONT), 0);
    // Sizes are in bytes: the 100 characters make 300. The loop ends when enough has arrived or
    // after five seconds, and the comparison below decides.
    for (int i = 0; i < 100 && readFile(typed).size() < test.text.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(readFile(typed), test.text);
    xterm->stop();
  }
  // The connection is closed while its server still runs; Xlib ends the whole process by default
  // when a server in use disappears.
  XCloseDisplay(display);
  server->process().stop();
}

}  // namespace
}  // namespace tessavue
