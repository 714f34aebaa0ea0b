# The XTest input injector on a private Xvfb that each test starts and stops.
tessavue_test(xtest_input_injector_test
  SOURCES xtest_input_injector_test.cpp
  LIBS tessavue_platform_input tessavue_test_support PkgConfig::X11LIBS
  LABELS x11)
