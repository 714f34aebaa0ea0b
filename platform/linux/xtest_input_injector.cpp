// Input posting on an X display through the XTest extension.
//
// X events carry keycodes, not characters, so typing and named keys go through the keyboard map:
// a keysym is found on a key of the current map (in any of its groups), and a character the map
// lacks is bound to a slot of a spare key (one with no symbols at all). Each spare key has two
// shift levels in up to four groups, so it holds eight characters; a key event carries its group
// and level in its state, and applications look each event up by that state. A slot is given to
// another character only when every slot is taken, so applications that read their events late
// still find the characters the events were typed with. XTest presses are real presses in the
// server: what this injector holds stays held until it lets go, so it keeps account of its presses
// and lets go of everything when it is destroyed.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>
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

// Slots of a spare key: two shift levels in each of the keyboard's four possible groups.
constexpr unsigned slotGroups = XkbNumKbdGroups;
constexpr unsigned slotLevels = 2;
constexpr unsigned slotsPerKey = slotGroups * slotLevels;

// When every slot is taken, the one used longest ago is given to the next character, but not
// before this long after its last use: its events must have reached the application first.
constexpr auto slotReuseDelay = std::chrono::milliseconds(300);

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

struct KeymapFree {
  void operator()(XkbDescPtr keymap) const { XkbFreeKeyboard(keymap, XkbAllComponentsMask, True); }
};
using Keymap = std::unique_ptr<XkbDescRec, KeymapFree>;

// Where a keysym is typed: a keycode, pressed in a group, with or without Shift.
struct KeyPlace {
  unsigned keycode = 0;
  unsigned group = 0;
  bool shift = false;
};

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
    int xkbOpcode = 0, xkbError = 0;
    int xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    hasXkb = XkbQueryExtension(display, &xkbOpcode, &xkbEventBase, &xkbError, &xkbMajor, &xkbMinor);
    if (!hasXkb) {
      logError("Input: the X display offers no keyboard extension; remote control is unavailable.");
      trusted = false;
    } else {
      // Someone else may change the keyboard map at any time (a layout switch, xmodmap): the
      // server tells us, and the map is read again before its next use.
      constexpr unsigned long mapEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
      XkbSelectEvents(display, XkbUseCoreKbd, mapEvents, mapEvents);
    }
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
    const auto keycode = findKeycode(symbol);
    if (!keycode) return;  // not on this keyboard
    if (down) {
      if (pressedKeys.contains(*keycode)) return;
      PressedKey pressed;
      pressed.symbol = symbol;
      // A modifier key pressed on its own is not also latched on top of itself.
      pressed.latched = pressModifiers(modifiers & ~heldModifiers() & ~modifierBitOf(symbol));
      if (holdWithoutRepeat) pressed.repeatWasOn = switchOffAutoRepeat(*keycode);
      XTestFakeKeyEvent(connection->get(), *keycode, True, CurrentTime);
      pressedKeys[*keycode] = std::move(pressed);
    } else if (pressedKeys.contains(*keycode)) {
      releaseKey(*keycode);
    } else {
      XTestFakeKeyEvent(connection->get(), *keycode, False, CurrentTime);
    }
    XFlush(connection->get());
  }

  std::size_t text(std::u32string_view characters) override {
    if (!trusted) return characters.size();
    Display* display = connection->get();
    drainEvents();
    // The map of this moment: someone may have changed it since the last text.
    reloadKeymap();
    if (!keymap) return characters.size();
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return characters.size();
    // Characters are typed in whichever group holds them, and Caps Lock would turn the case of
    // letters: both are the user's and are put back after the text.
    const unsigned userGroup = state.locked_group;
    const bool capsLocked = (state.locked_mods & LockMask) != 0;
    lockedModifiers = state.locked_mods & ~LockMask & 0xff;
    if (lockedModifiers != 0) indexLayout();
    if (capsLocked) XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
    typingGroup = userGroup;

    std::size_t typed = 0;
    for (const char32_t character : characters) {
      XKeySym symbol = noSymbol;
      if (character == U'\n' || character == U'\r') {
        symbol = keysym::returnKey;
      } else if (character == U'\t') {
        symbol = keysym::tab;
      } else if (character < 0x20 || (character >= 0x7f && character <= 0x9f)) {
        ++typed;  // other control characters type nothing
        continue;
      } else {
        symbol = keysymForCharacter(character);
      }
      const auto place = placeFor(symbol);
      if (place.wait) break;  // the rest waits until a slot may be given away
      if (place.key) tapAt(*place.key);
      ++typed;
    }

    if (typingGroup != userGroup) XkbLockGroup(display, XkbUseCoreKbd, userGroup);
    if (capsLocked) XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
    typingGroup = 0;
    if (lockedModifiers != 0) {
      lockedModifiers = 0;
      indexLayout();
    }
    XFlush(display);
    return typed;
  }

  void endText() override {
    if (!connection || boundKeys.empty()) return;
    Display* display = connection->get();
    drainEvents();
    // Undo only what is still ours: another program may have changed the keyboard map since.
    reloadKeymap();
    for (const auto& [keycode, bound] : boundKeys) {
      BoundKey empty;
      writeBoundKey(keycode, empty);
    }
    boundKeys.clear();
    XSync(display, False);
  }

 private:
  struct PressedKey {
    KeySym symbol = 0;
    std::vector<unsigned> latched;  // modifier keycodes pressed for this key
    bool repeatWasOn = false;
  };
  struct SlotUse {
    std::uint64_t order = 0;
    std::chrono::steady_clock::time_point at;
  };
  // A spare key bound for text: its groups and the symbol of each slot (group × 2 + level).
  struct BoundKey {
    unsigned groups = 0;
    std::array<XKeySym, slotsPerKey> symbols{};
    std::array<SlotUse, slotsPerKey> uses{};
  };
  struct Placement {
    std::optional<KeyPlace> key;  // nothing: the character cannot be typed at all
    bool wait = false;            // every slot was used too recently to be given away
  };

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
      } else if (hasXkb && event.type == xkbEventBase) {
        keymapStale = true;  // a new keyboard or a changed map
      }
    }
  }

  void reloadKeymap() {
    keymap.reset(XkbGetMap(connection->get(), XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask,
                           XkbUseCoreKbd));
    keymapStale = false;
    // A key that someone else has changed is no longer ours to use or undo.
    std::erase_if(boundKeys,
                  [&](const auto& entry) { return !holdsBinding(entry.first, entry.second); });
    indexLayout();
  }

  void ensureKeymap() {
    if (keymapStale || !keymap) reloadKeymap();
  }

  bool validKeycode(unsigned keycode) const {
    return keymap && keymap->map && keycode >= keymap->min_key_code &&
           keycode <= keymap->max_key_code;
  }

  unsigned groupsOf(unsigned keycode) const {
    return validKeycode(keycode) ? XkbKeyNumGroups(keymap.get(), keycode) : 0;
  }

  // The group of `keycode` that applies while the keyboard is in `group`: a key with fewer
  // groups wraps, clamps or redirects as its own map says.
  std::optional<unsigned> keyGroup(unsigned keycode, unsigned group) const {
    const unsigned groups = groupsOf(keycode);
    if (groups == 0) return std::nullopt;
    if (group < groups) return group;
    const unsigned info = XkbKeyGroupInfo(keymap.get(), keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
      case XkbClampIntoRange:
        return groups - 1;
      case XkbRedirectIntoRange: {
        const unsigned target = XkbOutOfRangeGroupNumber(info);
        return target < groups ? target : 0;
      }
      default:
        return group % groups;
    }
  }

  // The shift level of `keycode` in its group `group` when the modifiers `modifiers` are on.
  unsigned levelOf(unsigned keycode, unsigned group, unsigned modifiers) const {
    const XkbKeyTypePtr type = XkbKeyKeyType(keymap.get(), keycode, group);
    const unsigned relevant = modifiers & type->mods.mask;
    for (int i = 0; i < type->map_count; ++i) {
      const XkbKTMapEntryRec& entry = type->map[i];
      if (entry.active && entry.mods.mask == relevant) return entry.level;
    }
    return 0;
  }

  XKeySym symbolAt(unsigned keycode, unsigned group, unsigned level) const {
    if (group >= groupsOf(keycode) || level >= XkbKeyGroupWidth(keymap.get(), keycode, group)) {
      return noSymbol;
    }
    return XkbKeySymEntry(keymap.get(), keycode, level, group);
  }

  // Indexes where the layout itself types each keysym (the keys not bound for text), per group:
  // the first key without Shift, else the first with it. Built afresh whenever the map or the
  // locked modifiers change, so looking up a character does not walk the whole map.
  void indexLayout() {
    layoutPlaces.clear();
    layoutGroupCount = 1;
    if (!keymap || !keymap->map) return;
    for (unsigned keycode = keymap->min_key_code; keycode <= keymap->max_key_code; ++keycode) {
      if (!boundKeys.contains(keycode))
        layoutGroupCount = std::max(layoutGroupCount, groupsOf(keycode));
    }
    for (unsigned group = 0; group < layoutGroupCount; ++group) {
      for (const bool shift : {false, true}) {
        for (unsigned keycode = keymap->min_key_code; keycode <= keymap->max_key_code; ++keycode) {
          if (boundKeys.contains(keycode)) continue;
          const auto inKey = keyGroup(keycode, group);
          if (!inKey) continue;
          const unsigned modifiers = lockedModifiers | (shift ? ShiftMask : 0u);
          const XKeySym symbol = symbolAt(keycode, *inKey, levelOf(keycode, *inKey, modifiers));
          if (symbol == noSymbol) continue;
          auto& places = layoutPlaces[symbol];
          if (!places[group]) places[group] = KeyPlace{keycode, group, shift};
        }
      }
    }
  }

  // Where the layout itself types `symbol`: in the group being typed in first, then in the
  // other groups; a level without Shift before one with it.
  std::optional<KeyPlace> findOnLayout(XKeySym symbol) const {
    const auto found = layoutPlaces.find(symbol);
    if (found == layoutPlaces.end()) return std::nullopt;
    if (typingGroup < slotGroups && found->second[typingGroup]) return found->second[typingGroup];
    for (unsigned group = 0; group < layoutGroupCount; ++group) {
      if (found->second[group]) return found->second[group];
    }
    return std::nullopt;
  }

  // The keycode of `symbol` for named keys and modifiers, pressed in whatever group is on.
  std::optional<unsigned> findKeycode(XKeySym symbol) {
    ensureKeymap();
    const auto place = findOnLayout(symbol);
    if (!place) return std::nullopt;
    return place->keycode;
  }

  // How a slot of a bound key is typed; nothing when the locked modifiers make it unreachable.
  std::optional<KeyPlace> slotPlace(unsigned keycode, unsigned slot) const {
    const unsigned group = slot / slotLevels;
    for (const bool shift : {false, true}) {
      if (group < groupsOf(keycode) &&
          levelOf(keycode, group, lockedModifiers | (shift ? ShiftMask : 0u)) ==
              slot % slotLevels) {
        return KeyPlace{keycode, group, shift};
      }
    }
    return std::nullopt;
  }

  void markUsed(BoundKey& key, unsigned slot) {
    key.uses[slot] = SlotUse{++useCounter, std::chrono::steady_clock::now()};
  }

  Placement placeFor(XKeySym symbol) {
    if (auto place = findOnLayout(symbol)) return {place, false};
    for (auto& [keycode, key] : boundKeys) {
      for (unsigned slot = 0; slot < slotsPerKey; ++slot) {
        if (key.symbols[slot] != symbol) continue;
        if (auto place = slotPlace(keycode, slot)) {
          markUsed(key, slot);
          return {place, false};
        }
      }
    }
    return bindSlot(symbol);
  }

  // Binds `symbol` to a free slot: the first group before the next, so the keyboard gains groups
  // only when the slots of fewer are full; on keys already bound before spare ones. When every
  // slot is taken, the one used longest ago is given to `symbol` once it may be.
  Placement bindSlot(XKeySym symbol) {
    std::vector<unsigned> spare;
    // From the top: high keycodes are the least likely to be keys someone presses.
    for (unsigned keycode = keymap->max_key_code; keycode >= keymap->min_key_code && keycode > 0;
         --keycode) {
      if (!boundKeys.contains(keycode) && groupsOf(keycode) == 0 &&
          keymap->map->modmap[keycode] == 0) {
        spare.push_back(keycode);
      }
    }
    std::optional<std::pair<unsigned, unsigned>> chosen;  // keycode, slot
    for (unsigned slot = 0; slot < slotsPerKey && !chosen; ++slot) {
      for (auto key = boundKeys.rbegin(); key != boundKeys.rend() && !chosen; ++key) {
        if (key->second.symbols[slot] == noSymbol) chosen = std::pair{key->first, slot};
      }
      if (!chosen && !spare.empty()) chosen = std::pair{spare.front(), slot};
    }
    if (!chosen) {
      std::optional<std::pair<unsigned, unsigned>> oldest;
      for (const auto& [keycode, key] : boundKeys) {
        for (unsigned slot = 0; slot < slotsPerKey; ++slot) {
          if (!oldest ||
              key.uses[slot].order < boundKeys.at(oldest->first).uses[oldest->second].order) {
            oldest = std::pair{keycode, slot};
          }
        }
      }
      if (!oldest) {
        logInfo("Input: no spare key is left to type a character.");
        return {};
      }
      const auto& use = boundKeys.at(oldest->first).uses[oldest->second];
      if (std::chrono::steady_clock::now() < use.at + slotReuseDelay) return {std::nullopt, true};
      chosen = oldest;
    }
    const auto [keycode, slot] = *chosen;
    BoundKey key = boundKeys.contains(keycode) ? boundKeys.at(keycode) : BoundKey{};
    key.symbols[slot] = symbol;
    key.groups = std::max(key.groups, slot / slotLevels + 1);
    if (!writeBoundKey(keycode, key)) return {};
    markUsed(key, slot);
    boundKeys[keycode] = key;
    return {slotPlace(keycode, slot), false};
  }

  // Whether `keycode` holds exactly what was bound to it (and nothing else).
  bool holdsBinding(unsigned keycode, const BoundKey& key) const {
    if (groupsOf(keycode) != key.groups) return false;
    for (unsigned group = 0; group < key.groups; ++group) {
      if (XkbKeyKeyTypeIndex(keymap.get(), keycode, group) != XkbTwoLevelIndex) return false;
      for (unsigned level = 0; level < slotLevels; ++level) {
        if (symbolAt(keycode, group, level) != key.symbols[group * slotLevels + level]) {
          return false;
        }
      }
    }
    return true;
  }

  // Gives `keycode` the slots of `key` (none: the key is empty again), in the server and in the
  // map held here.
  bool writeBoundKey(unsigned keycode, const BoundKey& key) {
    if (!validKeycode(keycode)) return false;
    int types[XkbNumKbdGroups] = {XkbTwoLevelIndex, XkbTwoLevelIndex, XkbTwoLevelIndex,
                                  XkbTwoLevelIndex};
    XkbMapChangesRec changes{};
    // The key is laid out afresh: emptied, then given its groups (it has no actions to keep).
    if (XkbChangeTypesOfKey(keymap.get(), static_cast<int>(keycode), 0, XkbAllGroupsMask, types,
                            &changes) != Success ||
        (key.groups > 0 &&
         XkbChangeTypesOfKey(keymap.get(), static_cast<int>(keycode), static_cast<int>(key.groups),
                             XkbAllGroupsMask, types, &changes) != Success)) {
      return false;
    }
    if (key.groups > 0) {
      XKeySym* symbols = XkbKeySymsPtr(keymap.get(), keycode);
      const unsigned width = XkbKeyGroupsWidth(keymap.get(), keycode);
      for (unsigned group = 0; group < key.groups; ++group) {
        for (unsigned level = 0; level < width; ++level) {
          symbols[group * width + level] =
              level < slotLevels ? key.symbols[group * slotLevels + level] : noSymbol;
        }
      }
    }
    changes.changed |= XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(keycode);
    changes.num_key_syms = 1;
    return XkbChangeMap(connection->get(), keymap.get(), &changes);
  }

  void tapAt(const KeyPlace& place) {
    if (place.group != typingGroup) {
      XkbLockGroup(connection->get(), XkbUseCoreKbd, place.group);
      typingGroup = place.group;
    }
    tapKeycode(place.keycode, place.shift);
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
      if (!found || pressedKeys.contains(*found)) continue;
      XTestFakeKeyEvent(connection->get(), *found, True, CurrentTime);
      pressed.push_back(*found);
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
    if (withShift && !(heldModifiers() & modifier::shift)) shift = findKeycode(keysym::shiftL);
    if (shift) XTestFakeKeyEvent(display, *shift, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, *shift, False, CurrentTime);
  }

  std::optional<X11Connection> connection;
  bool trusted = false;
  Window root = 0;
  int screen = 0;
  bool hasRandr = false;
  bool hasXkb = false;
  int randrEventBase = 0;
  int xkbEventBase = 0;
  std::optional<DisplayRect> displayRect;

  Keymap keymap;
  bool keymapStale = true;
  std::unordered_map<XKeySym, std::array<std::optional<KeyPlace>, slotGroups>> layoutPlaces;
  unsigned layoutGroupCount = 1;
  std::map<unsigned, BoundKey> boundKeys;  // spare keys bound for text
  std::uint64_t useCounter = 0;
  // While a text is typed: the group the keyboard is locked in, and the locked modifiers that
  // stay on (all but Caps Lock). Between texts, named keys are looked up in the first group
  // first.
  unsigned typingGroup = 0;
  unsigned lockedModifiers = 0;

  std::map<unsigned, PressedKey> pressedKeys;
  std::map<unsigned, std::vector<unsigned>> pressedButtons;  // button → latched modifier keycodes
};

}  // namespace

std::unique_ptr<InputInjector> createXTestInputInjector(const std::string& displayName) {
  return std::make_unique<XTestInputInjector>(X11Connection::open(displayName));
}

}  // namespace tessavue
