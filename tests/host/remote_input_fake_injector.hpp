/*
 * Turns each request to post input into a line of text that a test can compare with an expected
 * list. Lines pile up in calls until take() hands them over and leaves the list empty. Moves also
 * change pointer, which pointerLocation() returns, so code that reads the position before its next
 * move sees the effect of the last one. Tests set the public fields directly to withdraw access,
 * hide the pointer or limit how much text is accepted.
 */
#pragma once

// An injector that records what it is asked to post, as short readable lines, and keeps a pointer
// position that its moves change.

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "platform/input_injector.hpp"

namespace tessavue::testing {

class FakeInputInjector final : public InputInjector {
 public:
  bool trusted = true;
  DisplayRect display{100, 50, 1000, 800};
  // The centre of the display: 100 + 1000 / 2 and 50 + 800 / 2. An empty value stands for a
  // position that cannot be read.
  std::optional<PointerLocation> pointer = PointerLocation{600, 450};
  std::vector<std::string> calls;
  int endTextCount = 0;

  bool isTrusted() override { return trusted; }
  void requestAccess() override { calls.push_back("request access"); }
  DisplayRect mainDisplayRect() override { return display; }
  std::optional<PointerLocation> pointerLocation() override { return pointer; }

  // The target is stored as given, without a clamp, so a target off the display stays visible to
  // the test.
  void movePointer(PointerLocation location) override {
    pointer = location;
    calls.push_back("move " + std::to_string(location.x) + "," + std::to_string(location.y));
  }
  // As the X server does, relative motion never takes the pointer off the screen (here the one
  // display).
  void movePointerBy(int dx, int dy) override {
    if (pointer) {
      pointer =
          PointerLocation{std::clamp(pointer->x + dx, display.x, display.x + display.width - 1),
                          std::clamp(pointer->y + dy, display.y, display.y + display.height - 1)};
    }
    // The line holds the distance asked for, not the clamped one: at y 50, a move by -200 leaves
    // the pointer there but is still recorded as -200.
    calls.push_back("move by " + std::to_string(dx) + "," + std::to_string(dy));
  }
  void button(MouseButton which, bool down, int clickCount, Modifiers modifiers) override {
    calls.push_back(std::string(which == MouseButton::left ? "left" : "right") +
                    (down ? " down " : " up ") + std::to_string(clickCount) +
                    modifierText(modifiers));
  }
  void wheel(int clicks) override { calls.push_back("wheel " + std::to_string(clicks)); }
  void key(KeySym symbol, bool down, Modifiers modifiers, bool holdWithoutRepeat) override {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%#x", symbol);
    calls.push_back(std::string("key ") + hex + (down ? " down" : " up") + modifierText(modifiers) +
                    (holdWithoutRepeat ? " held" : ""));
  }
  // How many more characters `text` takes before it answers that the rest must wait.
  std::size_t textBudget = std::numeric_limits<std::size_t>::max();

  std::size_t text(std::u32string_view all) override {
    const auto characters = all.substr(0, std::min(all.size(), textBudget));
    // The budget is used up across calls and not refilled: with 3, "abcdefgh" gives "abc" and
    // returns 3, and the next call records an empty piece and returns 0 until a test raises it.
    textBudget -= characters.size();
    std::string utf8;
    for (char32_t c : characters) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else if (c < 0x800) {
        // Two bytes: U+00E9 becomes c3 a9.
        utf8 += static_cast<char>(0xc0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3f));
      } else if (c < 0x10000) {
        // Three bytes: U+20AC becomes e2 82 ac.
        utf8 += static_cast<char>(0xe0 | (c >> 12));
        utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        utf8 += static_cast<char>(0x80 | (c & 0x3f));
      } else {
        // Four bytes: U+1F600 becomes f0 9f 98 80.
        utf8 += static_cast<char>(0xf0 | (c >> 18));
        utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        utf8 += static_cast<char>(0x80 | (c & 0x3f));
      }
    }
    calls.push_back("text " + utf8);
    return characters.size();
  }
  // Counted apart from calls, so that a timer's clean-up does not disturb the expected lines.
  void endText() override { ++endTextCount; }

  std::vector<std::string> take() { return std::exchange(calls, {}); }

 private:
  static std::string modifierText(Modifiers modifiers) {
    // The order is fixed, whatever order the modifiers were pressed in, so expected lines can be
    // compared as plain text.
    std::string text;
    if (modifiers & modifier::shift) text += " +shift";
    if (modifiers & modifier::control) text += " +control";
    if (modifiers & modifier::alt) text += " +alt";
    if (modifiers & modifier::command) text += " +command";
    return text;
  }
};

}  // namespace tessavue::testing
