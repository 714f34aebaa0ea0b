#pragma once

// A private X server with a focused window over the whole screen that records the key and button
// events it receives, for tests of posted input.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/service_process.hpp"

namespace tessavue::testing {

// What a key event meant when it was delivered: its keycode, and the keysym that keycode carried
// (at the shift level of the event) when the test asked right after the event arrived.
struct ReceivedKey {
  bool press = false;
  unsigned keycode = 0;
  unsigned long keysym = 0;
  unsigned state = 0;
  unsigned long time = 0;
};

struct ReceivedButton {
  bool press = false;
  unsigned button = 0;
  int x = 0;
  int y = 0;
  unsigned long time = 0;
};

// The keysym that `keycode` types now, in the group and at the level that a key event's `state`
// names, by the server's keyboard map of this moment.
inline unsigned long keysymNow(Display* display, unsigned keycode, unsigned state) {
  XkbDescPtr keymap = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (!keymap) return NoSymbol;
  unsigned consumed = 0;
  ::KeySym symbol = NoSymbol;
  if (!XkbTranslateKeyCode(keymap, static_cast<KeyCode>(keycode), state, &consumed, &symbol)) {
    symbol = NoSymbol;
  }
  XkbFreeKeyboard(keymap, XkbAllComponentsMask, True);
  return symbol;
}

class TestScreen {
 public:
  static constexpr int width = 1024;
  static constexpr int height = 768;

  // Starts the server and opens the window; on failure `display` stays null.
  TestScreen() {
    auto started = XvfbServer::start(std::to_string(width) + "x" + std::to_string(height) + "x24");
    if (!started) return;
    server = std::move(*started);
    display = XOpenDisplay(server->display().c_str());
    if (!display) return;
    root = DefaultRootWindow(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask =
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    window = XCreateWindow(display, root, 0, 0, width, height, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(display, window);
    for (XEvent event;;) {
      XNextEvent(display, &event);
      if (event.type == MapNotify) break;
    }
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
  }

  ~TestScreen() {
    if (display) XCloseDisplay(display);
    if (server) server->process().stop();
  }

  TestScreen(const TestScreen&) = delete;
  TestScreen& operator=(const TestScreen&) = delete;

  bool ready() const { return display != nullptr; }
  const std::string& name() const { return server->display(); }

  void warpPointer(int x, int y) {
    XWarpPointer(display, None, root, 0, 0, 0, 0, x, y);
    XSync(display, False);
  }

  std::pair<int, int> pointer() {
    Window rootReturn = 0, child = 0;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display, root, &rootReturn, &child, &x, &y, &windowX, &windowY, &mask);
    return {x, y};
  }

  // The keysym `keycode` carries now in the group and at the level of `state`.
  unsigned long keysymOf(unsigned keycode, unsigned state = 0) {
    return keysymNow(display, keycode, state);
  }

  bool keycodeIsEmpty(unsigned keycode) {
    int perKeycode = 0;
    ::KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(keycode), 1, &perKeycode);
    if (!symbols) return true;
    bool empty = true;
    for (int i = 0; i < perKeycode; ++i) empty = empty && symbols[i] == NoSymbol;
    XFree(symbols);
    return empty;
  }

  bool autoRepeats(unsigned keycode) {
    XKeyboardState state;
    XGetKeyboardControl(display, &state);
    return (state.auto_repeats[keycode / 8] >> (keycode % 8)) & 1;
  }

  // Reads what has arrived. Call after a round trip on the posting connection, so the server has
  // handled every posted event.
  void collect() {
    XSync(display, False);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress || event.type == KeyRelease) {
        keys.push_back({event.type == KeyPress, event.xkey.keycode,
                        keysymOf(event.xkey.keycode, event.xkey.state), event.xkey.state,
                        event.xkey.time});
      } else if (event.type == ButtonPress || event.type == ButtonRelease) {
        buttons.push_back({event.type == ButtonPress, event.xbutton.button, event.xbutton.x_root,
                           event.xbutton.y_root, event.xbutton.time});
      }
    }
  }

  // The keysyms of the key presses received, leaving out Shift (which only selects a level).
  std::vector<unsigned long> pressedKeysyms(bool withShift = false) const {
    std::vector<unsigned long> symbols;
    for (const auto& key : keys) {
      if (!key.press) continue;
      if (!withShift && (key.keysym == XK_Shift_L || key.keysym == XK_Shift_R)) continue;
      symbols.push_back(key.keysym);
    }
    return symbols;
  }

  void clear() {
    collect();
    keys.clear();
    buttons.clear();
  }

  Display* display = nullptr;
  Window root = 0;
  Window window = 0;
  std::vector<ReceivedKey> keys;
  std::vector<ReceivedButton> buttons;

 private:
  std::optional<XvfbServer> server;
};

// How an application turns a key press into a keysym: as Xlib applications do (XLookupString, with
// the keyboard map Xlib holds when it reads the event; modifier keys left out), or with the
// server's map a moment after the event, as an application that has just refreshed its map reads
// it (Shift left out).
enum class KeyLookup { withXlibsMap, withTheServersMapNow };

// An application that types into `window`: it reads the key presses on a connection and thread
// of its own and looks each one up as `lookup` says. It can stop reading for a while, as a busy or
// late application does; events wait in the server meanwhile.
class KeyLogger {
 public:
  KeyLogger(const std::string& displayName, Window window,
            KeyLookup lookup = KeyLookup::withXlibsMap)
      : display(XOpenDisplay(displayName.c_str())), lookup(lookup) {
    if (!display) return;
    XSelectInput(display, window, KeyPressMask);
    if (lookup == KeyLookup::withXlibsMap) {
      // Xlib reads the keyboard map and asks to hear of its changes at the first lookup, as a
      // running application has long done.
      XKeyEvent probe{};
      probe.type = KeyPress;
      probe.display = display;
      probe.keycode = XKeysymToKeycode(display, XK_a);
      ::KeySym symbol = NoSymbol;
      char text[16];
      XLookupString(&probe, text, sizeof text, &symbol, nullptr);
    }
    XSync(display, False);
    reader = std::thread([this] { run(); });
  }
  ~KeyLogger() {
    stop = true;
    if (reader.joinable()) reader.join();
    if (display) XCloseDisplay(display);
  }
  KeyLogger(const KeyLogger&) = delete;
  KeyLogger& operator=(const KeyLogger&) = delete;

  bool ready() const { return display != nullptr; }

  // Reads nothing for `seconds` from now.
  void pause(double seconds) {
    std::lock_guard guard(lock);
    pausedUntil = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(seconds));
  }

  // The keysyms typed so far (modifier keys left out), once `count` have come or five seconds
  // have passed.
  std::vector<unsigned long> waitFor(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard guard(lock);
        if (typed.size() >= count) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard guard(lock);
    return typed;
  }

  // The keysyms typed so far, with the state of each press.
  std::vector<std::pair<unsigned long, unsigned>> withStates() {
    std::lock_guard guard(lock);
    return states;
  }

  void clear() {
    std::lock_guard guard(lock);
    typed.clear();
    states.clear();
  }

 private:
  void run() {
    while (!stop) {
      {
        std::unique_lock guard(lock);
        if (std::chrono::steady_clock::now() < pausedUntil) {
          guard.unlock();
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
      }
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        if (event.type != KeyPress) continue;
        ::KeySym symbol = NoSymbol;
        if (lookup == KeyLookup::withTheServersMapNow) {
          symbol = keysymNow(display, event.xkey.keycode, event.xkey.state);
          if (symbol == XK_Shift_L || symbol == XK_Shift_R) continue;
        } else {
          char text[16];
          XLookupString(&event.xkey, text, sizeof text, &symbol, nullptr);
          if (IsModifierKey(symbol)) continue;
        }
        std::lock_guard guard(lock);
        typed.push_back(symbol);
        states.emplace_back(symbol, event.xkey.state);
      }
      pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
      ::poll(&descriptor, 1, 5);
    }
  }

  Display* display;
  const KeyLookup lookup;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::chrono::steady_clock::time_point pausedUntil;
  std::vector<unsigned long> typed;
  std::vector<std::pair<unsigned long, unsigned>> states;
  std::thread reader;
};

}  // namespace tessavue::testing
