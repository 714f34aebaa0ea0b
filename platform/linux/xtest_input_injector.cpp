// Input posting on an X display through the XTest extension.
//
// X events carry keycodes, not characters, so typing and named keys go through the keyboard map:
// a keysym is found on a keycode of the current map, and a character the map lacks is bound for a
// while to a spare keycode (one with no symbols at all). XTest presses are real presses in the
// server: what this injector holds stays held until it lets go, so it keeps account of its presses
// and lets go of everything when it is destroyed.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "platform/input_injector.hpp"

namespace tessavue {

namespace {

using XKeySym = ::KeySym;  // Xlib's own type (unsigned long)
constexpr XKeySym noSymbol = 0;

// Pointer buttons of the core protocol.
constexpr unsigned leftButton = 1;
constexpr unsigned rightButton = 3;
constexpr unsigned wheelUpButton = 4;
constexpr unsigned wheelDownButton = 5;

// A keycode bound for text is bound to another character only this long after its last key event
// was handled by the server. Applications translate a key event with the map they hold when they
// read it; rebinding sooner changes the character of events they have not read yet. Applications
// read their events within milliseconds; this leaves room for a busy one.
constexpr auto textRebindDelay = std::chrono::milliseconds(60);

// Keysyms for Unicode scalars: Latin-1 printable characters are their own keysym; every other
// scalar has the keysym 0x01000000 + code point.
constexpr XKeySym unicodeKeysymBase = 0x01000000;

XKeySym keysymForCharacter(char32_t character) {
  if ((character >= 0x20 && character <= 0x7e) || (character >= 0xa0 && character <= 0xff)) {
    return character;
  }
  return unicodeKeysymBase + character;
}

struct ModifierKey {
  Modifiers bit;
  KeySym symbol;
};
constexpr ModifierKey modifierKeys[] = {
    {modifier::shift, keysym::shiftL},
    {modifier::control, keysym::controlL},
    {modifier::alt, keysym::altL},
    {modifier::command, keysym::superL},
};

Modifiers modifierBitOf(KeySym symbol) {
  for (const auto& key : modifierKeys) {
    if (key.symbol == symbol) return key.bit;
  }
  return 0;
}

class XTestInputInjector final : public InputInjector {
 public:
  explicit XTestInputInjector(std::optional<X11Connection> opened) : connection(std::move(opened)) {
    if (!connection) {
      logError("Input: the X display could not be opened; remote control is unavailable.");
      return;
    }
    Display* display = connection->get();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    trusted = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
    if (!trusted) logError("Input: the X display offers no XTest; remote control is unavailable.");
    root = DefaultRootWindow(display);
    screen = DefaultScreen(display);
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    int xkbOpcode = 0, xkbEvent = 0, xkbError = 0;
    int xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    hasXkb = XkbQueryExtension(display, &xkbOpcode, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor);
    // Follow changes of the monitor layout so the main display's rectangle is read only when it
    // changes, not for every pointer event.
    int randrError = 0;
    if (XRRQueryExtension(display, &randrEventBase, &randrError)) {
      XRRSelectInput(display, root,
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
      hasRandr = true;
    }
  }

  ~XTestInputInjector() override {
    if (!connection) return;
    // Nothing this process pressed may stay down after it is gone, and no key may stay without
    // its auto-repeat.
    while (!pressedKeys.empty()) {
      const auto keycode = pressedKeys.begin()->first;
      releaseKey(keycode);
    }
    while (!pressedButtons.empty()) {
      const auto buttonNumber = pressedButtons.begin()->first;
      releaseButton(buttonNumber);
    }
    endText();
    XSync(connection->get(), False);
  }

  bool isTrusted() override { return trusted; }

  // X grants input to every client of the display: there is nothing to ask for.
  void requestAccess() override {}

  DisplayRect mainDisplayRect() override {
    if (!trusted) return {};
    drainEvents();
    if (!displayRect) displayRect = connection->mainDisplayRect();
    return *displayRect;
  }

  std::optional<PointerLocation> pointerLocation() override {
    if (!trusted) return std::nullopt;
    drainEvents();
    Window rootReturn = 0, childReturn = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    if (!XQueryPointer(connection->get(), root, &rootReturn, &childReturn, &rootX, &rootY, &windowX,
                       &windowY, &mask)) {
      return std::nullopt;  // the pointer is on another screen
    }
    return PointerLocation{rootX, rootY};
  }

  void movePointer(PointerLocation location) override {
    if (!trusted) return;
    XTestFakeMotionEvent(connection->get(), screen, location.x, location.y, CurrentTime);
    XFlush(connection->get());
  }

  void movePointerBy(int dx, int dy) override {
    if (!trusted) return;
    XTestFakeRelativeMotionEvent(connection->get(), dx, dy, CurrentTime);
    XFlush(connection->get());
  }

  // X has no click count: applications count clicks by the time between presses, and presses
  // posted one after the other fall well within any double-click interval.
  void button(MouseButton which, bool down, int /*clickCount*/, Modifiers modifiers) override {
    if (!trusted) return;
    drainEvents();
    const unsigned number = which == MouseButton::left ? leftButton : rightButton;
    if (down) {
      if (pressedButtons.contains(number)) return;  // already down: a second press means nothing
      auto latched = pressModifiers(modifiers & ~heldModifiers());
      XTestFakeButtonEvent(connection->get(), number, True, CurrentTime);
      pressedButtons[number] = std::move(latched);
    } else if (pressedButtons.contains(number)) {
      releaseButton(number);
    } else {
      XTestFakeButtonEvent(connection->get(), number, False, CurrentTime);
    }
    XFlush(connection->get());
  }

  void wheel(int clicks) override {
    if (!trusted || clicks == 0) return;
    const unsigned number = clicks > 0 ? wheelUpButton : wheelDownButton;
    for (int i = 0; i < std::abs(clicks); ++i) {
      XTestFakeButtonEvent(connection->get(), number, True, CurrentTime);
      XTestFakeButtonEvent(connection->get(), number, False, CurrentTime);
    }
    XFlush(connection->get());
  }

  void key(KeySym symbol, bool down, Modifiers modifiers, bool holdWithoutRepeat) override {
    if (!trusted) return;
    drainEvents();
    const auto found = findKeycode(symbol);
    if (!found) return;  // not on this keyboard
    const unsigned keycode = found->first;
    if (down) {
      if (pressedKeys.contains(keycode)) return;
      PressedKey pressed;
      pressed.symbol = symbol;
      // A modifier key pressed on its own is not also latched on top of itself.
      pressed.latched = pressModifiers(modifiers & ~heldModifiers() & ~modifierBitOf(symbol));
      if (holdWithoutRepeat) pressed.repeatWasOn = switchOffAutoRepeat(keycode);
      XTestFakeKeyEvent(connection->get(), keycode, True, CurrentTime);
      pressedKeys[keycode] = std::move(pressed);
    } else if (pressedKeys.contains(keycode)) {
      releaseKey(keycode);
    } else {
      XTestFakeKeyEvent(connection->get(), keycode, False, CurrentTime);
    }
    XFlush(connection->get());
  }

  void text(std::u32string_view characters) override {
    if (!trusted) return;
    drainEvents();
    // Characters are found in the first group of the keyboard map; while another layout group is
    // locked, the same keys would type that layout's characters. The first group is locked for the
    // text and the user's group put back after it; each key event carries the group it was typed
    // in.
    const auto userGroup = lockFirstGroup();
    for (const char32_t character : characters) {
      if (character == U'\n' || character == U'\r') {
        tapSymbol(keysym::returnKey);
      } else if (character == U'\t') {
        tapSymbol(keysym::tab);
      } else if (character < 0x20 || (character >= 0x7f && character <= 0x9f)) {
        continue;  // other control characters type nothing
      } else {
        typeCharacter(character);
      }
    }
    if (userGroup) XkbLockGroup(connection->get(), XkbUseCoreKbd, *userGroup);
    XFlush(connection->get());
  }

  void endText() override {
    if (!connection || bindings.empty()) return;
    Display* display = connection->get();
    // Undo only what is still ours: another program may have changed the keyboard map since.
    reloadKeymap();
    std::vector<XKeySym> empty(static_cast<std::size_t>(symbolsPerKeycode), noSymbol);
    for (const auto& [keycode, binding] : bindings) {
      if (keycodeHoldsOnly(keycode, binding.symbol)) {
        XChangeKeyboardMapping(display, static_cast<int>(keycode), symbolsPerKeycode, empty.data(),
                               1);
        setKeymapEntry(keycode, noSymbol);
      }
    }
    bindings.clear();
    XSync(display, False);
  }

 private:
  struct PressedKey {
    KeySym symbol = 0;
    std::vector<unsigned> latched;  // modifier keycodes pressed for this key
    bool repeatWasOn = false;
  };
  struct Binding {
    XKeySym symbol = noSymbol;
    std::uint64_t lastUse = 0;
    std::chrono::steady_clock::time_point usedAt;
  };

  // Locks the keyboard's first group when another one is locked; returns the group to put back.
  std::optional<unsigned> lockFirstGroup() {
    if (!hasXkb) return std::nullopt;
    XkbStateRec state{};
    if (XkbGetState(connection->get(), XkbUseCoreKbd, &state) != Success) return std::nullopt;
    if (state.locked_group == 0) return std::nullopt;
    XkbLockGroup(connection->get(), XkbUseCoreKbd, 0);
    return state.locked_group;
  }

  // Reads what the server sent: monitor layout changes and keyboard map changes. Nothing else is
  // selected, but the queue must not grow while nobody reads it.
  void drainEvents() {
    Display* display = connection->get();
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (hasRandr && (event.type == randrEventBase + RRScreenChangeNotify ||
                       event.type == randrEventBase + RRNotify)) {
        XRRUpdateConfiguration(&event);
        displayRect.reset();
      } else if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        keymapStale = true;
      } else {
        keymapStale = true;  // XKB's own map notifications
      }
    }
  }

  void reloadKeymap() {
    Display* display = connection->get();
    const int count = maxKeycode - minKeycode + 1;
    int perKeycode = 0;
    XKeySym* symbols =
        XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), count, &perKeycode);
    keymap.clear();
    symbolsPerKeycode = 0;
    if (symbols) {
      symbolsPerKeycode = perKeycode;
      keymap.assign(symbols, symbols + static_cast<std::size_t>(count) * perKeycode);
      XFree(symbols);
    }
    keymapStale = false;
    // A binding whose keycode someone else has changed is no longer ours to use or undo.
    std::erase_if(bindings, [&](const auto& entry) {
      return !keycodeHoldsOnly(entry.first, entry.second.symbol);
    });
  }

  void ensureKeymap() {
    if (keymapStale || keymap.empty()) reloadKeymap();
  }

  XKeySym keymapEntry(unsigned keycode, int level) const {
    const auto index = static_cast<std::size_t>(keycode - minKeycode) * symbolsPerKeycode + level;
    return index < keymap.size() ? keymap[index] : noSymbol;
  }

  void setKeymapEntry(unsigned keycode, XKeySym symbol) {
    for (int level = 0; level < symbolsPerKeycode; ++level) {
      keymap[static_cast<std::size_t>(keycode - minKeycode) * symbolsPerKeycode + level] = symbol;
    }
  }

  // Whether `keycode` types `symbol` on every level it has. The server keeps only the levels its
  // key types use, so a binding reads back with the rest empty.
  bool keycodeHoldsOnly(unsigned keycode, XKeySym symbol) const {
    if (symbolsPerKeycode == 0 || keymapEntry(keycode, 0) != symbol) return false;
    for (int level = 1; level < symbolsPerKeycode; ++level) {
      const XKeySym entry = keymapEntry(keycode, level);
      if (entry != symbol && entry != noSymbol) return false;
    }
    return true;
  }

  // The keycode and shift level (0 plain, 1 with Shift) that type `symbol` in the first group.
  std::optional<std::pair<unsigned, int>> findKeycode(XKeySym symbol) {
    ensureKeymap();
    if (symbolsPerKeycode == 0) return std::nullopt;
    for (int level = 0; level < std::min(symbolsPerKeycode, 2); ++level) {
      for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
        if (keymapEntry(static_cast<unsigned>(keycode), level) == symbol) {
          return std::pair{static_cast<unsigned>(keycode), level};
        }
      }
    }
    return std::nullopt;
  }

  Modifiers heldModifiers() const {
    Modifiers held = 0;
    for (const auto& [keycode, pressed] : pressedKeys) held |= modifierBitOf(pressed.symbol);
    return held;
  }

  std::vector<unsigned> pressModifiers(Modifiers wanted) {
    std::vector<unsigned> pressed;
    for (const auto& key : modifierKeys) {
      if (!(wanted & key.bit)) continue;
      const auto found = findKeycode(key.symbol);
      if (!found || pressedKeys.contains(found->first)) continue;
      XTestFakeKeyEvent(connection->get(), found->first, True, CurrentTime);
      pressed.push_back(found->first);
    }
    return pressed;
  }

  void releaseLatched(const std::vector<unsigned>& latched) {
    for (auto keycode = latched.rbegin(); keycode != latched.rend(); ++keycode) {
      XTestFakeKeyEvent(connection->get(), *keycode, False, CurrentTime);
    }
  }

  void releaseKey(unsigned keycode) {
    auto node = pressedKeys.extract(keycode);
    XTestFakeKeyEvent(connection->get(), keycode, False, CurrentTime);
    if (node.mapped().repeatWasOn) setAutoRepeat(keycode, true);
    releaseLatched(node.mapped().latched);
  }

  void releaseButton(unsigned number) {
    auto node = pressedButtons.extract(number);
    XTestFakeButtonEvent(connection->get(), number, False, CurrentTime);
    releaseLatched(node.mapped());
  }

  // Switches auto-repeat off for `keycode`; true when it was on (and must be switched back on).
  bool switchOffAutoRepeat(unsigned keycode) {
    XKeyboardState state;
    XGetKeyboardControl(connection->get(), &state);
    const bool on = (state.auto_repeats[keycode / 8] >> (keycode % 8)) & 1;
    if (on) setAutoRepeat(keycode, false);
    return on;
  }

  void setAutoRepeat(unsigned keycode, bool on) {
    XKeyboardControl control;
    control.key = static_cast<int>(keycode);
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(connection->get(), KBKey | KBAutoRepeatMode, &control);
  }

  void tapKeycode(unsigned keycode, bool withShift) {
    Display* display = connection->get();
    std::optional<unsigned> shift;
    if (withShift && !(heldModifiers() & modifier::shift)) {
      if (const auto found = findKeycode(keysym::shiftL)) shift = found->first;
    }
    if (shift) XTestFakeKeyEvent(display, *shift, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, *shift, False, CurrentTime);
  }

  void tapSymbol(XKeySym symbol) {
    if (const auto found = findKeycode(symbol)) tapKeycode(found->first, found->second == 1);
  }

  void typeCharacter(char32_t character) {
    const XKeySym symbol = keysymForCharacter(character);
    if (const auto found = findKeycode(symbol)) {
      if (found->second == 0 || findKeycode(keysym::shiftL)) {
        if (auto bound = bindings.find(found->first); bound != bindings.end()) {
          bound->second.lastUse = ++useCounter;
          bound->second.usedAt = std::chrono::steady_clock::now();
        }
        tapKeycode(found->first, found->second == 1);
        return;
      }
    }
    if (const auto keycode = bindSpareKeycode(symbol)) tapKeycode(*keycode, false);
  }

  // Binds `symbol` on every level of a keycode that has no symbols, so any held modifier still
  // types it. When every spare keycode is bound, the one used longest ago is taken over.
  std::optional<unsigned> bindSpareKeycode(XKeySym symbol) {
    if (symbolsPerKeycode == 0) return std::nullopt;
    std::optional<unsigned> chosen;
    // From the top: high keycodes are the least likely to be keys someone presses.
    for (int keycode = maxKeycode; keycode >= minKeycode && !chosen; --keycode) {
      if (keycodeHoldsOnly(static_cast<unsigned>(keycode), noSymbol)) {
        chosen = static_cast<unsigned>(keycode);
      }
    }
    if (!chosen && !bindings.empty()) {
      const auto oldest = std::min_element(bindings.begin(), bindings.end(), [](auto& a, auto& b) {
        return a.second.lastUse < b.second.lastUse;
      });
      chosen = oldest->first;
      // Its last events must have reached the application, and the application must have had
      // time to read them, before the keycode means something else.
      XSync(connection->get(), False);
      const auto readBy = oldest->second.usedAt + textRebindDelay;
      if (const auto now = std::chrono::steady_clock::now(); now < readBy) {
        std::this_thread::sleep_for(readBy - now);
      }
    }
    if (!chosen) {
      logInfo("Input: no spare key is left to type a character.");
      return std::nullopt;
    }
    std::vector<XKeySym> symbols(static_cast<std::size_t>(symbolsPerKeycode), symbol);
    XChangeKeyboardMapping(connection->get(), static_cast<int>(*chosen), symbolsPerKeycode,
                           symbols.data(), 1);
    setKeymapEntry(*chosen, symbol);
    bindings[*chosen] = Binding{symbol, ++useCounter, std::chrono::steady_clock::now()};
    return chosen;
  }

  std::optional<X11Connection> connection;
  bool trusted = false;
  Window root = 0;
  int screen = 0;
  bool hasRandr = false;
  bool hasXkb = false;
  int randrEventBase = 0;
  std::optional<DisplayRect> displayRect;

  int minKeycode = 8;
  int maxKeycode = 255;
  int symbolsPerKeycode = 0;
  std::vector<XKeySym> keymap;
  bool keymapStale = true;
  std::map<unsigned, Binding> bindings;  // spare keycodes bound for text
  std::uint64_t useCounter = 0;

  std::map<unsigned, PressedKey> pressedKeys;
  std::map<unsigned, std::vector<unsigned>> pressedButtons;  // button → latched modifier keycodes
};

}  // namespace

std::unique_ptr<InputInjector> createXTestInputInjector(const std::string& displayName) {
  return std::make_unique<XTestInputInjector>(X11Connection::open(displayName));
}

}  // namespace tessavue
