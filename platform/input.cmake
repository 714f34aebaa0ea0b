# Posting pointer and keyboard input on the X display (XTest).
tessavue_library(tessavue_platform_input
  SOURCES linux/xtest_input_injector.cpp
  LIBS tessavue_common tessavue_platform_x11 PkgConfig::X11LIBS)
