# The meeting page's decisions as tables, the microphone guide's model on fakes, and the page and
# guide in the offscreen window against a coordinator on fakes.
tessavue_test(meeting_page_logic_test
  SOURCES meeting_page_logic_test.cpp
  LIBS tessavue_interface tessavue_test_support)
tessavue_test(meeting_page_test
  SOURCES meeting_page_test.cpp meeting_window.hpp
  LIBS tessavue_window_harness tessavue_meeting_coordinator
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
