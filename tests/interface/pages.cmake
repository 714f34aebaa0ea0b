# The pages' decisions as tables, and the pages clicked through offscreen against the host model.
tessavue_test(page_logic_test
  SOURCES page_logic_test.cpp
  LIBS tessavue_interface)
tessavue_test(pages_window_test
  SOURCES pages_window_test.cpp
  LIBS tessavue_window_harness)
