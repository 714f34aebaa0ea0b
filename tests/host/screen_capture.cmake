tessavue_test(screen_capture_test
  SOURCES screen_capture_test.cpp
  LIBS tessavue_screen_capture)
