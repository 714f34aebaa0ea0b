#pragma once

// Turns the phone's commands into pointer, keyboard, text and game-control input on the desktop.
// Lives on the main queue, like the model that feeds it.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/host/direct_touch_command.hpp"
#include "app/host/game_input.hpp"
#include "common/clock.hpp"
#include "common/main_queue.hpp"
#include "common/uuid.hpp"
#include "platform/input_injector.hpp"

namespace tessavue {

// How often held game input is checked for staleness: five times a second keeps a stuck key at
// most 0.2 s beyond the one-second limit.
inline constexpr double gameInputWatchdogSeconds = 0.2;
// Pointer moves are limited to a quarter of the display per command, like game moves.
inline constexpr double maximumPointerStep = 0.25;
// Scroll amounts are limited to 240 pixels per command so one bad value cannot fling a page.
inline constexpr double maximumScrollPixels = 240;
// X scrolls in wheel clicks. One click scrolls three lines in the usual toolkits (GTK, Qt,
// Firefox, Chromium), about 50 pixels at common font sizes, so 50 pixels make one click and the
// rest is carried to the next scroll.
inline constexpr int pixelsPerWheelClick = 50;
// 1,024 UTF-16 units per "text" command: a long paragraph; more is not typing.
inline constexpr std::size_t maximumTextUnits = 1024;
// Text is posted in pieces of at most 20 UTF-16 units, never splitting a surrogate pair.
inline constexpr std::size_t textChunkUnits = 20;
// Characters the keyboard lacks are typed through keys bound for the purpose; the bindings stay
// for a while after the last text so that applications resolve the keys while they still hold
// those characters (they read the keyboard map when they handle the events, not when they are
// sent), even an application that was busy for seconds.
inline constexpr double textBindingSeconds = 10.0;
// When the keyboard cannot take the next character yet, the rest of the text is tried again this
// much later; the commands that come meanwhile wait behind it, in order.
inline constexpr double textRetrySeconds = 0.05;
// At most this many commands wait behind a text; more are dropped, as a phone that sends them
// that fast is not typing.
inline constexpr std::size_t maximumWaitingCommands = 256;

class RemoteInput {
 public:
  // Starts the game-input watchdog on `queue`. `clock` gives the uptime for game snapshots.
  RemoteInput(MainQueue& queue, std::shared_ptr<InputInjector> injector,
              const Clock& clock = SystemClock::shared());
  ~RemoteInput();
  RemoteInput(const RemoteInput&) = delete;
  RemoteInput& operator=(const RemoteInput&) = delete;

  // Whether input may be posted (the display is open and accepts synthetic input).
  bool isTrusted() const;
  // Asks the desktop for input access where it has a prompt; the answer comes through isTrusted.
  void requestAccessibility();

  // The phone of `session` was approved: what is held is released and its snapshots are accepted.
  void activate(const Uuid& session);
  // The phone session ended: everything is released and the session forgotten.
  void resetSession();
  // Releases every held game key and button.
  void releaseAll();
  // Carries out one command dictionary of the phone of `session`.
  void handle(const nlohmann::json& message, const Uuid& session);

  const GameInputState& gameState() const { return game; }

 private:
  void post(const GameInputState::Events& events);
  void movePointer(double dx, double dy);
  void click(MouseButton button, int count, std::optional<DisplayPoint> point);
  void scroll(const nlohmann::json& message);
  // Carries out one command; `handle` first lets it wait behind a text still being typed.
  void carryOut(const nlohmann::json& message, const Uuid& session);
  void typeText(std::string_view text);
  // Types what is left of the text; then the commands that waited behind it.
  void continueText();
  void armTextBindingTimer();
  // Forgets the rest of a text and the commands behind it (the phone session changed).
  void dropWaiting();
  void watchdogTick();
  // The pointer position moved by `pixels` from `from`, clamped to the main display; the part of
  // a pixel not moved is carried to the next relative move.
  PointerLocation stepPointer(PointerLocation from, double dxPixels, double dyPixels,
                              const DisplayRect& display);

  MainQueue& queue;
  std::shared_ptr<InputInjector> injector;
  const Clock& clock;
  GameInputState game;
  std::unique_ptr<TimerHandle> watchdog;
  std::unique_ptr<TimerHandle> textBindingTimer;
  bool textBindingsPending = false;
  // The rest of a text that the keyboard could not take yet, and what came after it.
  struct WaitingCommand {
    nlohmann::json message;
    Uuid session;
  };
  std::u32string pendingText;
  std::deque<WaitingCommand> waiting;
  std::unique_ptr<TimerHandle> textRetryTimer;
  // Fractions of a pixel of relative moves not yet made: the pointer moves in whole pixels, and
  // slow moves would otherwise be lost.
  double carryX = 0;
  double carryY = 0;
  // The same for game motion, which is relative and never stopped by the screen's edge.
  double gameCarryX = 0;
  double gameCarryY = 0;
  // Scroll pixels short of a whole wheel click, carried so slow scrolls still scroll.
  int scrollCarry = 0;
};

}  // namespace tessavue
