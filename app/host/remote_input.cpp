#include "app/host/remote_input.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_number.hpp"
#include "common/text.hpp"

namespace tessavue {

namespace {

using KeyTable = std::map<std::string, KeySym, std::less<>>;

// Keys the "key" command may press.
const KeyTable& namedKeys() {
  static const KeyTable table{
      {"backspace", keysym::backSpace},
      {"enter", keysym::returnKey},
      {"tab", keysym::tab},
      {"escape", keysym::escape},
      {"left", keysym::left},
      {"right", keysym::right},
      {"up", keysym::up},
      {"down", keysym::down},
  };
  return table;
}

// The "shortcut" command's names, sent with Control as this desktop's applications expect.
const KeyTable& shortcutKeys() {
  static const KeyTable table{{"copy", 'c'}, {"paste", 'v'}, {"selectAll", 'a'}, {"undo", 'z'}};
  return table;
}

// Every allowed game key name and the key it holds.
const KeyTable& gameKeys() {
  static const KeyTable table = [] {
    KeyTable keys;
    for (char letter = 'a'; letter <= 'z'; ++letter) keys.emplace(std::string(1, letter), letter);
    for (char digit = '0'; digit <= '9'; ++digit) keys.emplace(std::string(1, digit), digit);
    keys.insert(namedKeys().begin(), namedKeys().end());
    keys.emplace("space", keysym::space);
    keys.emplace("shift", keysym::shiftL);
    keys.emplace("control", keysym::controlL);
    keys.emplace("alt", keysym::altL);
    keys.emplace("command", keysym::superL);
    for (int function = 1; function <= 12; ++function) {
      keys.emplace("f" + std::to_string(function), keysym::f1 + function - 1);
    }
    return keys;
  }();
  return table;
}

Modifiers modifierMask(const std::set<std::string>& names) {
  Modifiers mask = 0;
  for (const auto& name : names) {
    if (name == "shift") mask |= modifier::shift;
    if (name == "control") mask |= modifier::control;
    if (name == "alt") mask |= modifier::alt;
    if (name == "command") mask |= modifier::command;
  }
  return mask;
}

PointerLocation clampToDisplay(PointerLocation location, const DisplayRect& display) {
  const int maxX = display.x + display.width - 1;
  const int maxY = display.y + display.height - 1;
  return {std::min(std::max(location.x, display.x), maxX),
          std::min(std::max(location.y, display.y), maxY)};
}

PointerLocation pixelOf(DisplayPoint point) {
  return {static_cast<int>(std::floor(point.x)), static_cast<int>(std::floor(point.y))};
}

// The Unicode scalars of valid UTF-8 text. A carriage return followed by a line feed is one line
// break, typed once.
std::u32string decodeUtf8(std::string_view text) {
  std::u32string scalars;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\n' && !scalars.empty() && scalars.back() == U'\r') {
      scalars.back() = U'\n';
      ++i;
      continue;
    }
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t scalar = length == 1   ? lead
                      : length == 2 ? lead & 0x1f
                      : length == 3 ? lead & 0x0f
                                    : lead & 0x07;
    for (int k = 1; k < length && i + k < text.size(); ++k) {
      scalar = (scalar << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    scalars.push_back(scalar);
    i += length;
  }
  return scalars;
}

}  // namespace

RemoteInput::RemoteInput(MainQueue& queue, std::shared_ptr<InputInjector> injector,
                         const Clock& clock)
    : queue(queue), injector(std::move(injector)), clock(clock) {
  // The timer is owned here and dropped with this object, so its work never outlives it. It fires
  // on the main queue already, so the tick runs at once.
  watchdog = queue.every(gameInputWatchdogSeconds, [this] { watchdogTick(); });
}

RemoteInput::~RemoteInput() {
  watchdog.reset();
  textBindingTimer.reset();
  textRetryTimer.reset();
  if (textBindingsPending) injector->endText();
}

bool RemoteInput::isTrusted() const { return injector->isTrusted(); }

void RemoteInput::requestAccessibility() { injector->requestAccess(); }

void RemoteInput::activate(const Uuid& session) {
  dropWaiting();
  carryX = carryY = 0;
  gameCarryX = gameCarryY = 0;
  scrollCarry = 0;
  post(game.begin(session));
}

void RemoteInput::resetSession() {
  dropWaiting();
  carryX = carryY = 0;
  gameCarryX = gameCarryY = 0;
  scrollCarry = 0;
  post(game.end());
}

void RemoteInput::releaseAll() { post(game.releaseAll()); }

void RemoteInput::watchdogTick() {
  if (injector->isTrusted()) {
    post(game.expireIfStale(clock.uptime()));
  } else {
    post(game.releaseAll());
  }
}

void RemoteInput::dropWaiting() {
  textRetryTimer.reset();
  waiting.clear();
  if (!pendingText.empty()) {
    pendingText.clear();
    armTextBindingTimer();
  }
}

void RemoteInput::handle(const nlohmann::json& message, const Uuid& session) {
  if (!pendingText.empty()) {
    // Commands keep their order: this one comes after the rest of the text.
    if (waiting.size() < maximumWaitingCommands) waiting.push_back({message, session});
    return;
  }
  carryOut(message, session);
}

void RemoteInput::carryOut(const nlohmann::json& message, const Uuid& session) {
  if (!injector->isTrusted()) {
    post(game.releaseAll());
    return;
  }
  if (!message.is_object()) return;
  const auto typeField = message.find("type");
  if (typeField == message.end() || !typeField->is_string()) return;
  const auto& type = typeField->get_ref<const std::string&>();

  if (type == "gameInput") {
    if (const auto command = GameInputCommand::parse(message)) {
      post(game.apply(*command, session, clock.uptime()));
    } else {
      post(game.releaseAll());
    }
    return;
  }

  // Any ordinary command ends game control: the phone has left its game controls.
  post(game.releaseAll());

  if (type == "move") {
    const auto dx = jsonNumber(message, "dx");
    const auto dy = jsonNumber(message, "dy");
    if (!dx || !dy) return;
    movePointer(std::clamp(*dx, -maximumPointerStep, maximumPointerStep),
                std::clamp(*dy, -maximumPointerStep, maximumPointerStep));
  } else if (type == "click") {
    const auto button = message.find("button");
    const auto count = jsonNumber(message, "count");
    if (button == message.end() || !button->is_string() || !count) return;
    if (*count != 1.0 && *count != 2.0) return;
    const auto& name = button->get_ref<const std::string&>();
    if (name != "left" && name != "right") return;
    click(name == "left" ? MouseButton::left : MouseButton::right, *count == 2.0 ? 2 : 1,
          std::nullopt);
  } else if (type == "touch") {
    const auto touch = DirectTouchCommand::parse(message);
    if (!touch) return;
    click(MouseButton::left, touch->count, touch->point(injector->mainDisplayRect()));
  } else if (type == "scroll") {
    scroll(message);
  } else if (type == "text") {
    const auto text = message.find("text");
    if (text == message.end() || !text->is_string()) return;
    const auto& value = text->get_ref<const std::string&>();
    if (value.empty() || !isValidUtf8(value) || utf16Length(value) > maximumTextUnits) return;
    typeText(value);
  } else if (type == "key" || type == "shortcut") {
    const auto key = message.find("key");
    if (key == message.end() || !key->is_string()) return;
    const auto& table = type == "key" ? namedKeys() : shortcutKeys();
    const auto found = table.find(key->get_ref<const std::string&>());
    if (found == table.end()) return;
    const Modifiers modifiers = type == "key" ? 0 : modifier::control;
    injector->key(found->second, true, modifiers, false);
    injector->key(found->second, false, modifiers, false);
  }
}

PointerLocation RemoteInput::stepPointer(PointerLocation from, double dxPixels, double dyPixels,
                                         const DisplayRect& display) {
  const double wantX = dxPixels + carryX;
  const double wantY = dyPixels + carryY;
  // Whole pixels toward zero, so small back-and-forth jitter does not creep in one direction.
  const double stepX = std::trunc(wantX);
  const double stepY = std::trunc(wantY);
  // The sums stay within the display's span: steps are at most a quarter of it.
  const PointerLocation unclamped{from.x + static_cast<int>(stepX),
                                  from.y + static_cast<int>(stepY)};
  const PointerLocation target = clampToDisplay(unclamped, display);
  // At an edge the rest of the move is lost, as the pointer cannot go further.
  carryX = target.x == unclamped.x ? wantX - stepX : 0;
  carryY = target.y == unclamped.y ? wantY - stepY : 0;
  return target;
}

void RemoteInput::movePointer(double dx, double dy) {
  const auto current = injector->pointerLocation();
  if (!current) return;
  const DisplayRect display = injector->mainDisplayRect();
  injector->movePointer(stepPointer(*current, dx * display.width, dy * display.height, display));
}

void RemoteInput::click(MouseButton button, int count, std::optional<DisplayPoint> point) {
  const DisplayRect display = injector->mainDisplayRect();
  if (point) {
    // A tap first moves the pointer to its point.
    injector->movePointer(clampToDisplay(pixelOf(*point), display));
  } else {
    const auto current = injector->pointerLocation();
    if (!current) return;
    const PointerLocation target = clampToDisplay(*current, display);
    if (target != *current) injector->movePointer(target);
  }
  // A double click is down(1), up(1), down(2), up(2).
  for (int i = 1; i <= count; ++i) {
    injector->button(button, true, i, 0);
    injector->button(button, false, i, 0);
  }
}

void RemoteInput::scroll(const nlohmann::json& message) {
  const auto dy = jsonNumber(message, "dy");
  if (!dy) return;
  const int amount =
      static_cast<int>(std::lround(std::clamp(*dy, -maximumScrollPixels, maximumScrollPixels)));
  if (amount == 0) return;

  if (message.contains("x") || message.contains("y")) {
    // A scroll at a point must name a whole point of the screen; half a point scrolls nothing.
    auto atPoint = message;
    atPoint["count"] = 1;
    const auto touch = DirectTouchCommand::parse(atPoint);
    if (!touch) return;
    const DisplayRect display = injector->mainDisplayRect();
    injector->movePointer(clampToDisplay(pixelOf(touch->point(display)), display));
  }

  // A change of direction starts afresh, so reversing responds at once.
  if ((scrollCarry > 0 && amount < 0) || (scrollCarry < 0 && amount > 0)) scrollCarry = 0;
  scrollCarry += amount;
  const int clicks = scrollCarry / pixelsPerWheelClick;  // toward zero
  scrollCarry -= clicks * pixelsPerWheelClick;
  // Positive amounts scroll up, as a wheel turned away from the user does.
  if (clicks != 0) injector->wheel(clicks);
}

void RemoteInput::typeText(std::string_view text) {
  // The keys bound for earlier texts stay while this one is typed.
  textBindingTimer.reset();
  textBindingsPending = true;
  pendingText = decodeUtf8(text);
  continueText();
}

void RemoteInput::continueText() {
  while (!pendingText.empty()) {
    std::size_t units = 0;
    std::size_t length = 0;
    for (; length < pendingText.size(); ++length) {
      const std::size_t scalarUnits = pendingText[length] > 0xffff ? 2 : 1;
      if (units + scalarUnits > textChunkUnits) break;
      units += scalarUnits;
    }
    const std::size_t typed =
        std::min(injector->text(std::u32string_view(pendingText).substr(0, length)), length);
    pendingText.erase(0, typed);
    if (typed < length) {
      // The keyboard takes the rest a moment later; nothing waits on this thread meanwhile.
      textRetryTimer = queue.after(textRetrySeconds, [this] { continueText(); });
      return;
    }
  }
  armTextBindingTimer();
  // What waited behind the text, in order, until one of the commands is a text that must wait.
  while (pendingText.empty() && !waiting.empty()) {
    const WaitingCommand next = std::move(waiting.front());
    waiting.pop_front();
    carryOut(next.message, next.session);
  }
}

void RemoteInput::armTextBindingTimer() {
  // Replacing the timer cancels the earlier one: the bindings stay until the last text is in.
  textBindingsPending = true;
  textBindingTimer = queue.after(textBindingSeconds, [this] {
    textBindingsPending = false;
    injector->endText();
  });
}

void RemoteInput::post(const GameInputState::Events& events) {
  for (const auto& event : events) {
    if (const auto* key = std::get_if<GameInputState::Key>(&event)) {
      const auto found = gameKeys().find(key->name);
      if (found == gameKeys().end()) continue;
      // Held game keys must not repeat: the phone's snapshots say how long a key is held.
      injector->key(found->second, key->down, modifierMask(key->modifiers), true);
    } else if (const auto* button = std::get_if<GameInputState::Button>(&event)) {
      const auto current = injector->pointerLocation();
      if (!current) continue;
      const PointerLocation target = clampToDisplay(*current, injector->mainDisplayRect());
      if (target != *current) injector->movePointer(target);
      injector->button(button->name == "left" ? MouseButton::left : MouseButton::right,
                       button->down, 1, modifierMask(button->modifiers));
    } else if (const auto* move = std::get_if<GameInputState::Move>(&event)) {
      if (!injector->pointerLocation()) continue;
      const DisplayRect display = injector->mainDisplayRect();
      // Games read raw relative motion: the whole move is posted even where the pointer sits at
      // an edge (the server keeps the pointer on the screen), and what is short of a whole pixel
      // waits for the next move.
      const double wantX = display.width * move->dx + gameCarryX;
      const double wantY = display.height * move->dy + gameCarryY;
      const double stepX = std::round(wantX);
      const double stepY = std::round(wantY);
      gameCarryX = wantX - stepX;
      gameCarryY = wantY - stepY;
      // Relative motion, with the held buttons still down, is what a game reads as aiming or a
      // drag.
      if (stepX != 0 || stepY != 0) {
        injector->movePointerBy(static_cast<int>(stepX), static_cast<int>(stepY));
      }
    }
  }
}

}  // namespace tessavue
