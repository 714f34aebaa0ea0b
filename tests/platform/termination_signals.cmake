tessavue_test(termination_signals_test
  SOURCES termination_signals_test.cpp
  LIBS tessavue_platform_termination_signals Qt6::Core)
