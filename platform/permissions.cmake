# Screen Recording and Accessibility as the X display grants them.
tessavue_library(tessavue_platform_permissions
  SOURCES linux/x11_permissions.cpp
  LIBS tessavue_platform_x11 PkgConfig::X11LIBS)
