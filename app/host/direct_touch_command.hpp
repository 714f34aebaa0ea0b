#pragma once

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "platform/x11_display.hpp"

namespace tessavue {

// A point of the display in root-window pixels, with the fraction of a pixel kept.
struct DisplayPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const DisplayPoint&, const DisplayPoint&) = default;
};

// A tap at an absolute point of the screen.
struct DirectTouchCommand {
  double x = 0;   // 0...1 of the display width, 0 = left edge
  double y = 0;   // 0...1 of the display height, 0 = top edge
  int count = 1;  // 1 or 2 clicks

  // Reads "x", "y" (numbers within 0...1) and "count" (1 or 2); nothing when one breaks the rule.
  static std::optional<DirectTouchCommand> parse(const nlohmann::json& command);

  // The point in `display`: 0 is the first pixel column or row and 1 the last, never outside.
  DisplayPoint point(const DisplayRect& display) const;

  friend bool operator==(const DirectTouchCommand&, const DirectTouchCommand&) = default;
};

}  // namespace tessavue
