# The portal's colour scheme on a private D-Bus bus that the test starts and stops by its pid.
tessavue_test(color_scheme_test
  SOURCES color_scheme_test.cpp
  LIBS tessavue_platform_color_scheme tessavue_test_support Qt6::Core Qt6::DBus)
