# The file manager over a private D-Bus bus with a fake FileManager1 and a recording opener, and
# the sound server's folder from sockets the test listens on.
tessavue_test(desktop_files_test
  SOURCES desktop_files_test.cpp
  LIBS tessavue_platform_desktop_files tessavue_test_support Qt6::Core Qt6::DBus)
