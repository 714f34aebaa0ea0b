tessavue_test(remote_input_test
  SOURCES remote_input_test.cpp
  LIBS tessavue_remote_input)

# On a private Xvfb that each test starts and stops.
tessavue_test(remote_input_x11_test
  SOURCES remote_input_x11_test.cpp
  LIBS tessavue_remote_input tessavue_platform_input tessavue_test_support PkgConfig::X11LIBS
  LABELS x11)

tessavue_fuzzer(remote_input_fuzzer
  SOURCES remote_input_fuzzer.cpp
  LIBS tessavue_remote_input
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/remote_input_seeds"
  SECONDS 20)
