tessavue_test(remote_input_test
  SOURCES remote_input_test.cpp
  LIBS tessavue_remote_input)

# On a private Xvfb that each test starts and stops.
tessavue_test(remote_input_x11_test
  SOURCES remote_input_x11_test.cpp
  LIBS tessavue_remote_input tessavue_platform_input tessavue_test_support PkgConfig::X11LIBS
  LABELS x11)
