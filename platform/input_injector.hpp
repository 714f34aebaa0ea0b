#pragma once

// Posting pointer and keyboard input into the desktop session. Remote input decides what to post;
// an injector posts it. All calls come from the main thread. Positions are root-window pixels of
// the X screen; the main display is a rectangle inside it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/x11_display.hpp"

namespace tessavue {

// An X keysym value. These are fixed by the X protocol, so portable code may name them without
// including an X header.
using KeySym = std::uint32_t;

namespace keysym {
inline constexpr KeySym space = 0x0020;
inline constexpr KeySym backSpace = 0xff08;
inline constexpr KeySym tab = 0xff09;
inline constexpr KeySym returnKey = 0xff0d;
inline constexpr KeySym escape = 0xff1b;
inline constexpr KeySym left = 0xff51;
inline constexpr KeySym up = 0xff52;
inline constexpr KeySym right = 0xff53;
inline constexpr KeySym down = 0xff54;
inline constexpr KeySym f1 = 0xffbe;  // f1...f12 are consecutive
inline constexpr KeySym shiftL = 0xffe1;
inline constexpr KeySym controlL = 0xffe3;
inline constexpr KeySym altL = 0xffe9;
inline constexpr KeySym superL = 0xffeb;
}  // namespace keysym

enum class MouseButton { left, right };

// A set of modifiers that must be in effect for an event.
using Modifiers = unsigned;
namespace modifier {
inline constexpr Modifiers shift = 1u << 0;
inline constexpr Modifiers control = 1u << 1;
inline constexpr Modifiers alt = 1u << 2;
inline constexpr Modifiers command = 1u << 3;  // the Super key on this desktop
}  // namespace modifier

struct PointerLocation {
  int x = 0;
  int y = 0;
  friend bool operator==(const PointerLocation&, const PointerLocation&) = default;
};

class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // Whether this process may post input at all. Asked for every command and five times a second,
  // so backends answer from a cached value.
  virtual bool isTrusted() = 0;
  // Asks the desktop to grant input access, where the desktop has such a prompt.
  virtual void requestAccess() = 0;

  virtual DisplayRect mainDisplayRect() = 0;
  // Nothing when the pointer's position cannot be read (for example it is on another screen).
  virtual std::optional<PointerLocation> pointerLocation() = 0;
  // Puts the pointer at `location`.
  virtual void movePointer(PointerLocation location) = 0;
  // Moves the pointer by a relative amount, which games that hold the pointer read as motion.
  virtual void movePointerBy(int dx, int dy) = 0;

  // A button press or release at the pointer. `clickCount` is 1 for a single click and 2 for the
  // second click of a double click. Modifiers not already held are held for the press and let go
  // after the matching release.
  virtual void button(MouseButton button, bool down, int clickCount, Modifiers modifiers) = 0;
  // Wheel clicks at the pointer: positive scrolls up (content moves down), negative scrolls down.
  virtual void wheel(int clicks) = 0;

  // A key press or release. Modifiers as for `button`. `holdWithoutRepeat` keeps a held key from
  // auto-repeating until it is released.
  virtual void key(KeySym symbol, bool down, Modifiers modifiers, bool holdWithoutRepeat) = 0;

  // Types Unicode scalars as they are, whatever the keyboard layout, its group and Caps Lock.
  // Line feed and carriage return type Return, tab types Tab, other control characters are
  // dropped. Returns how many of `characters` were dealt with: fewer than all when the next one
  // needs a keyboard change that must wait a moment (for applications to read what came before);
  // the rest is for a later call. It never waits itself.
  virtual std::size_t text(std::u32string_view characters) = 0;
  // The typed text has had time to arrive; temporary keyboard changes made for it may be undone.
  virtual void endText() = 0;
};

// An injector on the X display `displayName` ($DISPLAY when empty) through the XTest extension.
// Always returns an injector; it is not trusted when the display cannot be opened or lacks XTest.
std::unique_ptr<InputInjector> createXTestInputInjector(const std::string& displayName = {});

}  // namespace tessavue
