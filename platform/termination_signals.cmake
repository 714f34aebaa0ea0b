# SIGTERM and SIGINT delivered to the Qt main loop through a self-pipe.
tessavue_library(tessavue_platform_termination_signals
  SOURCES linux/termination_signals.cpp
  LIBS tessavue_common Qt6::Core)
