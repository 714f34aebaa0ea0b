# Sleep and wake announcements: logind's PrepareForSleep signal over D-Bus.
tessavue_library(tessavue_platform_sleep
  SOURCES linux/logind_sleep_monitor.cpp linux/logind_sleep_monitor.hpp
  LIBS tessavue_common Qt6::Core Qt6::DBus)
