# Ctrl+Q pressed through XTest ends the tessavue program, from its window and from the open tray
# menu, on a private desktop with a tray.
tessavue_test(program_quit_test
  SOURCES program_quit_test.cpp
  LIBS tessavue_program_desktop tessavue_platform_x11 PkgConfig::X11LIBS
  LABELS e2e
  TIMEOUT 240)
