#pragma once

// The desktop's light or dark preference as the desktop itself publishes it. The window follows
// it live; where the desktop says nothing, the window falls back to its palette.

#include <functional>
#include <optional>

namespace tessavue {

enum class ColorScheme { noPreference, dark, light };

class ColorSchemeMonitor {
 public:
  virtual ~ColorSchemeMonitor() = default;
  // The preference last read; nothing until the desktop has answered, or when it never will.
  virtual std::optional<ColorScheme> current() const = 0;
  // Called on the thread that created the monitor whenever `current` changes.
  std::function<void()> onChanged;
};

// The value of org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light, and
// everything else (0, unknown values) states no preference.
ColorScheme colorSchemeFromPortalValue(unsigned value);

}  // namespace tessavue
