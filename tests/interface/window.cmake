# The main window offscreen against the host model on fake services.
tessavue_test(window_test
  SOURCES window_test.cpp
  LIBS tessavue_window_harness
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan_suppressions.txt")
