// The XTest injector's own promises: it leaves nothing held or rebound behind, holds modifiers
// exactly once, and respects keyboard changes made by others.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/input_injector.hpp"
#include "tests/platform/xtest_test_window.hpp"

namespace tessavue {
namespace {

using testing::TestScreen;

// Drives a real injector against a test X server and checks what arrives there. Each test posts
// through `injector`, then reads the received keys and buttons from `screen`, or the keysyms that
// a KeyLogger window got. The two ends talk to the server separately, so a round trip has to come
// between posting and looking. Tests that bind text to keys take a snapshot of the empty keycodes
// or of the whole keymap first, and compare it again after endText() or after the injector is
// gone.
class XTestInputInjector : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    injector = createXTestInputInjector(screen.name());
    ASSERT_TRUE(injector->isTrusted());
  }

  // Must come between posting and reading `screen.keys` or `screen.buttons`. The server handles
  // one client's requests in order, so the reply to the pointer query proves that the earlier
  // posts are done; without it, collect() could run before the events exist.
  void settle() {
    injector->pointerLocation();  // a round trip: the server has handled what was posted
    screen.collect();
  }

  // Gives 0 when no key carries the symbol.
  unsigned keycodeOf(unsigned long symbol) { return XKeysymToKeycode(screen.display, symbol); }

  // The keycodes come in ascending order, so two equal results mean that the very same keys are
  // free, not merely as many of them.
  std::vector<unsigned> emptyKeycodes() {
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(screen.display, &minKeycode, &maxKeycode);
    std::vector<unsigned> empty;
    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
      if (screen.keycodeIsEmpty(keycode)) empty.push_back(keycode);
    }
    return empty;
  }

  // Declared before the injector and therefore destroyed after it: the injector still has a server
  // when it lets go of its keys.
  TestScreen screen;
  std::unique_ptr<InputInjector> injector;
};

TEST_F(XTestInputInjector, LetsGoOfEverythingWhenDestroyed) {
  const auto spare = emptyKeycodes();
  injector->key(keysym::shiftL, true, modifier::shift, true);
  injector->key('w', true, modifier::shift, true);
  injector->button(MouseButton::right, true, 1, modifier::control);
  injector->text(U"€");
  settle();
  // The injector holds w down here, and the server must not repeat it meanwhile; the same check is
  // reversed once the injector is destroyed.
  EXPECT_FALSE(screen.autoRepeats(keycodeOf(XK_w)));
  EXPECT_NE(emptyKeycodes(), spare);

  injector.reset();
  // settle() cannot be used here, as it goes through the injector, which is now null.
  screen.collect();
  std::size_t keyPresses = 0, keyReleases = 0;
  for (const auto& key : screen.keys) (key.press ? keyPresses : keyReleases)++;
  EXPECT_EQ(keyPresses, keyReleases) << "every key pressed is released";
  // One press from the test and one release from the destructor.
  ASSERT_EQ(screen.buttons.size(), 2u);
  EXPECT_FALSE(screen.buttons[1].press);
  EXPECT_TRUE(screen.autoRepeats(keycodeOf(XK_w)));
  EXPECT_EQ(emptyKeycodes(), spare) << "keys bound for text are freed";
}

TEST_F(XTestInputInjector, HoldsEachModifierOnceAndOnlyAsLongAsNeeded) {
  // A modifier held as a key of its own is not pressed again for the keys it modifies.
  injector->key(keysym::shiftL, true, modifier::shift, true);
  injector->key('a', true, modifier::shift, true);
  injector->key('a', false, modifier::shift, true);
  injector->key(keysym::shiftL, false, 0, true);
  settle();
  EXPECT_EQ(screen.pressedKeysyms(true), (std::vector<unsigned long>{XK_Shift_L, XK_A}));
  // Shift down, a down, a up, Shift up. A second press of Shift for the letter would make it six.
  ASSERT_EQ(screen.keys.size(), 4u);
  EXPECT_EQ(screen.keys[3].keysym, XK_Shift_L);

  // A modifier the event needs but nobody holds is held around the press and its release.
  screen.clear();
  injector->button(MouseButton::left, true, 1, modifier::control | modifier::alt);
  injector->button(MouseButton::left, false, 1, modifier::control | modifier::alt);
  settle();
  EXPECT_EQ(screen.pressedKeysyms(), (std::vector<unsigned long>{XK_Control_L, XK_Alt_L}));
  // Control down, Alt down, Alt up, Control up: the borrowed modifiers are let go in the reverse
  // order of their pressing.
  ASSERT_EQ(screen.keys.size(), 4u);
  EXPECT_FALSE(screen.keys[2].press);
  EXPECT_EQ(screen.keys[2].keysym, XK_Alt_L);
  EXPECT_EQ(screen.keys[3].keysym, XK_Control_L);
  ASSERT_EQ(screen.buttons.size(), 2u);
}

TEST_F(XTestInputInjector, TypesMoreDistinctCharactersThanThereAreSpareKeys) {
  const auto spare = emptyKeycodes();
  // With fewer than 40 spare keys, 40 distinct characters cannot each have a key of their own, so
  // the injector has to bind some keys a second time. The test means nothing if this does not
  // hold.
  ASSERT_LT(spare.size(), 40u);
  std::u32string text;
  for (char32_t c = U'\u4e00'; text.size() < 40; ++c) text.push_back(c);
  injector->text(text.substr(0, 20));
  injector->text(text.substr(20));
  settle();
  EXPECT_EQ(screen.pressedKeysyms().size(), 40u);
  // The latest pieces are still bound when they arrive.
  EXPECT_EQ(screen.pressedKeysyms().back(), 0x1000000ul + text.back());
  injector->endText();
  EXPECT_EQ(emptyKeycodes(), spare);
}

TEST_F(XTestInputInjector, LeavesAloneAKeyThatSomeoneElseReboundMeanwhile) {
  const auto spare = emptyKeycodes();
  injector->text(U"é");
  settle();
  ASSERT_EQ(screen.keys.size(), 2u);
  // The two events are the press and release of the one key that was bound to é.
  const unsigned keycode = screen.keys[0].keycode;
  ASSERT_EQ(screen.keysymOf(keycode), 0xe9ul);

  ::KeySym theirs[2] = {XK_F20, XK_F20};
  XChangeKeyboardMapping(screen.display, static_cast<int>(keycode), 2, theirs, 1);
  // The change goes over the screen's connection and endText() over the injector's, which the
  // server does not order between them. Waiting here makes sure that the foreign binding is in
  // place first.
  XSync(screen.display, False);
  injector->endText();
  EXPECT_EQ(screen.keysymOf(keycode), static_cast<unsigned long>(XK_F20));
  // One fewer than before, because the key now carries F20 and no longer counts as empty.
  EXPECT_EQ(emptyKeycodes().size(), spare.size() - 1);
}

// The keysym an application reads for a received key: in the group and at the level the event's
// state names.
unsigned long keysymAsTyped(TestScreen& screen, const testing::ReceivedKey& key) {
  unsigned consumed = 0;
  ::KeySym symbol = NoSymbol;
  // The state holds the group as well as the modifiers, so one keycode can read as a Latin letter
  // in the first group and as a Cyrillic one in the second.
  if (!XkbLookupKeySym(screen.display, static_cast<KeyCode>(key.keycode), key.state, &consumed,
                       &symbol)) {
    return NoSymbol;
  }
  return symbol;
}

TEST_F(XTestInputInjector, TypesTextAsItsCharactersWhileAnotherLayoutGroupIsLocked) {
  const std::string command = "setxkbmap -display " + screen.name() + " -layout us,ru";
  ASSERT_EQ(std::system(command.c_str()), 0) << "setxkbmap could not set two layouts";
  XSync(screen.display, False);
  // Groups count from 0, so 1 is the second layout, ru.
  ASSERT_TRUE(XkbLockGroup(screen.display, XkbUseCoreKbd, 1));
  XSync(screen.display, False);
  screen.clear();

  // Without the mend these keys arrive in the second group, as Cyrillic letters.
  injector->text(U"abc Z1é");
  settle();
  std::vector<unsigned long> typed;
  for (const auto& key : screen.keys) {
    if (!key.press) continue;
    const unsigned long symbol = keysymAsTyped(screen, key);
    // Shift may be pressed to reach Z; that is a means of typing and no character of the text.
    if (symbol == XK_Shift_L || symbol == XK_Shift_R) continue;
    typed.push_back(symbol);
  }
  EXPECT_EQ(typed, (std::vector<unsigned long>{XK_a, XK_b, XK_c, XK_space, XK_Z, XK_1, 0xe9}));

  // The user's group is back afterwards.
  XkbStateRec state{};
  ASSERT_EQ(XkbGetState(screen.display, XkbUseCoreKbd, &state), Success);
  EXPECT_EQ(state.locked_group, 1);
}

TEST_F(XTestInputInjector, ManyCharactersOutsideTheKeymapArriveExactly) {
  const auto spare = emptyKeycodes();
  ASSERT_LT(spare.size(), 100u);
  std::u32string text;
  for (char32_t c = U'\u4e00'; text.size() < 100; c += 7) text.push_back(c);
  std::vector<unsigned long> expected;
  for (const char32_t c : text) expected.push_back(0x1000000ul + c);

  // The second pass sends the same 100 characters as ten texts of ten, so keys are also reused
  // between calls. endText() at the end of a pass frees the keys for the next one.
  for (const bool acrossTexts : {false, true}) {
    SCOPED_TRACE(acrossTexts ? "across texts" : "in one text");
    testing::KeyLogger application(screen.name(), screen.window,
                                   testing::KeyLookup::withTheServersMapNow);
    ASSERT_TRUE(application.ready());
    if (acrossTexts) {
      for (std::size_t start = 0; start < text.size(); start += 10) {
        injector->text(std::u32string_view(text).substr(start, 10));
      }
    } else {
      injector->text(text);
    }
    injector->pointerLocation();  // a round trip: everything was handled
    EXPECT_EQ(application.waitFor(expected.size()), expected);
    injector->endText();
  }
  EXPECT_EQ(emptyKeycodes(), spare);
}

// The keysyms that typing `text` gives: Latin-1 characters are their own keysyms, others their
// Unicode keysyms; except where `named` names another (a layout's own keysym for a character).
std::vector<unsigned long> keysymsOf(std::u32string_view text,
                                     const std::map<char32_t, unsigned long>& named = {}) {
  std::vector<unsigned long> symbols;
  for (const char32_t c : text) {
    if (const auto found = named.find(c); found != named.end()) {
      symbols.push_back(found->second);
    } else {
      // For example é (U+00E9) gives 0xe9, while ж (U+0436) gives 0x1000436.
      symbols.push_back(c <= 0xff ? c : 0x1000000ul + c);
    }
  }
  return symbols;
}

// Every keycode's symbols, as the core protocol shows them.
std::vector<unsigned long> wholeKeymap(Display* display) {
  int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  ::KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode),
                                          maxKeycode - minKeycode + 1, &perKeycode);
  // A flat list of `perKeycode` symbols for each keycode: keycodes 8 to 255 with 7 symbols each
  // make 248 * 7 = 1736 entries. It is copied because Xlib's array is freed below.
  std::vector<unsigned long> map(symbols,
                                 symbols + static_cast<std::size_t>(maxKeycode - minKeycode + 1) *
                                               static_cast<std::size_t>(perKeycode));
  XFree(symbols);
  return map;
}

std::u32string distinctCjk(std::size_t count) {
  std::u32string text;
  for (char32_t c = U'\u4e00'; text.size() < count; c += 3) text.push_back(c);
  return text;
}

// `command` (an X client and its arguments) with the test's display.
std::string withDisplay(const std::string& command, const std::string& display) {
  // The option goes right behind the program's name: "xmodmap -e ..." becomes "xmodmap -display :5
  // -e ...". The command must contain a space, since substr() throws when given npos.
  const auto space = command.find(' ');
  return command.substr(0, space) + " -display " + display + command.substr(space);
}

TEST_F(XTestInputInjector, FollowsKeyboardChangesThatOthersMakeAndLeavesTheirKeysAlone) {
  struct Case {
    const char* name;
    std::string change;
    std::u32string text;
    bool undo;  // Control+z goes to the key that the changed layout has z on
  };
  for (const auto& test : {
           Case{"layout changed to de", "setxkbmap -layout de", U"Hello yz", true},
           Case{"a user mapping on a spare key", "xmodmap -e 'keycode 248 = F20'", U"ж", false},
           Case{"a jp106 keyboard", "setxkbmap -model jp106 -layout jp", distinctCjk(40), false},
       }) {
    SCOPED_TRACE(test.name);
    // Puts every case on the same footing, whatever layout the case before it left behind.
    ASSERT_EQ(std::system(withDisplay("setxkbmap -model pc105 -layout us", screen.name()).c_str()),
              0);
    injector = createXTestInputInjector(screen.name());
    testing::KeyLogger application(screen.name(), screen.window);
    ASSERT_TRUE(application.ready());
    // The injector has read the map before it changes.
    injector->text(U"a");
    settle();
    ASSERT_EQ(std::system(withDisplay(test.change, screen.name()).c_str()), 0);
    // Taken after the change and before any further text, so this is the state that endText() has
    // to bring back, the others' new keys included.
    const auto theirs = wholeKeymap(screen.display);
    application.waitFor(1);
    application.clear();

    EXPECT_EQ(injector->text(test.text), test.text.size());
    settle();
    EXPECT_EQ(application.waitFor(test.text.size()), keysymsOf(test.text));
    if (test.undo) {
      application.clear();
      // The de layout has y and z swapped against us. An injector still using the map it read at
      // first would press the key that now gives y.
      injector->key('z', true, modifier::control, false);
      injector->key('z', false, modifier::control, false);
      settle();
      const auto pressed = application.waitFor(1);
      ASSERT_EQ(pressed.size(), 1u);
      EXPECT_EQ(pressed[0], static_cast<unsigned long>(XK_z));
      EXPECT_TRUE(application.withStates()[0].second & ControlMask);
    }
    injector->endText();
    EXPECT_EQ(wholeKeymap(screen.display), theirs) << "every key is as the user's layout has it";
  }
}

TEST_F(XTestInputInjector, TypesTextAsItIsWithCapsLockOnAndLeavesCapsLockOn) {
  testing::KeyLogger application(screen.name(), screen.window);
  ASSERT_TRUE(application.ready());
  // The first mask names the modifiers to alter and the second their new values, so this turns
  // Caps Lock on.
  ASSERT_TRUE(XkbLockModifiers(screen.display, XkbUseCoreKbd, LockMask, LockMask));
  XSync(screen.display, False);
  const std::u32string text = U"Hello World 42! é€";
  EXPECT_EQ(injector->text(text), text.size());
  settle();
  EXPECT_EQ(application.waitFor(text.size()), keysymsOf(text));
  XkbStateRec state{};
  ASSERT_EQ(XkbGetState(screen.display, XkbUseCoreKbd, &state), Success);
  EXPECT_TRUE(state.locked_mods & LockMask) << "Caps Lock is on again";
}

TEST_F(XTestInputInjector, TextReachesAnApplicationThatReadsLateExactly) {
  struct Case {
    const char* name;
    std::string layout;
    std::u32string text;
  };
  for (const auto& test : {
           // More characters than spare keys, typed while nobody reads: a key bound anew too early
           // could make the application read a later character in place of an earlier one.
           Case{"100 distinct characters outside the keymap", "us", distinctCjk(100)},
           Case{"English with a first layout that is not", "ru,us",
                U"The quick brown fox jumps over the lazy dog, 1234567890 times!"},
       }) {
    SCOPED_TRACE(test.name);
    ASSERT_EQ(std::system(withDisplay("setxkbmap -layout " + test.layout, screen.name()).c_str()),
              0);
    injector = createXTestInputInjector(screen.name());
    testing::KeyLogger application(screen.name(), screen.window);
    ASSERT_TRUE(application.ready());
    application.pause(0.5);
    // Half a second of typing while the application reads nothing.
    const auto start = std::chrono::steady_clock::now();
    std::size_t done = 0;
    while (done < test.text.size()) {
      // text() tells how many characters it took, and the next piece starts behind those. If each
      // piece is taken whole, 100 characters need five rounds, which sleep 100 ms in total.
      done += injector->text(std::u32string_view(test.text).substr(done, 20));
      injector->pointerLocation();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Typing that outlasted the pause would have met a reading application, and the comparison
    // below would prove nothing about late reading.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
        << "the application was still not reading";
    EXPECT_EQ(application.waitFor(test.text.size()), keysymsOf(test.text));
    injector->endText();
  }
}

// Uses no fixture, as no server is needed. The calls without an expectation pass simply by
// returning.
TEST(XTestInputInjectorWithoutDisplay, IsNotTrustedAndPostsNothing) {
  // A name that is not a display name at all, so nothing is even tried.
  auto injector = createXTestInputInjector("no-such-display");
  EXPECT_FALSE(injector->isTrusted());
  EXPECT_FALSE(injector->pointerLocation());
  EXPECT_EQ(injector->mainDisplayRect(), DisplayRect{});
  injector->movePointer({1, 1});
  injector->key('a', true, modifier::control, true);
  injector->button(MouseButton::left, true, 1, 0);
  injector->wheel(3);
  injector->text(U"é");
  injector->endText();
}

}  // namespace
}  // namespace tessavue
