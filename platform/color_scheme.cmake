# The desktop's light or dark preference from the XDG desktop portal over D-Bus.
tessavue_library(tessavue_platform_color_scheme
  SOURCES linux/portal_color_scheme_monitor.cpp linux/portal_color_scheme_monitor.hpp
  LIBS tessavue_common Qt6::Core Qt6::DBus)
