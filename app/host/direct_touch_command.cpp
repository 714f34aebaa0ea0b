/*
 * Checks a tap sent as JSON and maps its fractions onto a display.
 */
#include "app/host/direct_touch_command.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/json_number.hpp"

namespace tessavue {

std::optional<DirectTouchCommand> DirectTouchCommand::parse(const nlohmann::json& command) {
  const auto x = jsonNumber(command, "x");
  const auto y = jsonNumber(command, "y");
  const auto count = jsonNumber(command, "count");
  if (!x || !y || !count) return std::nullopt;
  if (*x < 0 || *x > 1 || *y < 0 || *y > 1) return std::nullopt;
  if (*count != 1.0 && *count != 2.0) return std::nullopt;
  return DirectTouchCommand{*x, *y, *count == 2.0 ? 2 : 1};
}

DisplayPoint DirectTouchCommand::point(const DisplayRect& display) const {
  // With x = 100 and width 1920, 0.5 gives 100 + 0.5 * 1919 = 1059.5. A width of 0 gives the left
  // edge.
  return {display.x + x * std::max(display.width - 1, 0),
          display.y + y * std::max(display.height - 1, 0)};
}

}  // namespace tessavue
