# The desktop side end to end: real session host, capture and input on a private Xvfb, the model
# on the Qt event loop, and the test phone on loopback.
tessavue_test(host_e2e_test
  SOURCES e2e_test.cpp
  LIBS tessavue_host_services tessavue_qt_main_queue tessavue_test_phone tessavue_test_support
       tessavue_platform_x11 PkgConfig::X11LIBS
  LABELS e2e
  TIMEOUT 120)
