# The tessavue program end to end on a private desktop with a tray, a session bus and an unlocked
# keyring: a remembered phone reconnects by its proof, follows the pointer, taps, and SIGTERM ends
# its connection and the program.
tessavue_test(program_e2e_test
  SOURCES program_e2e_test.cpp
  LIBS tessavue_program_desktop tessavue_platform_x11 PkgConfig::X11LIBS PkgConfig::TURBOJPEG
  LABELS e2e
  TIMEOUT 240)
