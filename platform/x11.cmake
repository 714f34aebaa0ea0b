# The X display connection shared by the input and capture backends.
tessavue_library(tessavue_platform_x11
  SOURCES linux/x11_display.cpp
  LIBS PkgConfig::X11LIBS)
