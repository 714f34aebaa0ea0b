# The autostart entry is read back the way GLib's launcher reads it; GLib comes with the
# secret-store library's build flags.
tessavue_test(login_item_test
  SOURCES login_item_test.cpp
  LIBS tessavue_platform_login_item tessavue_test_support PkgConfig::LIBSECRET)
