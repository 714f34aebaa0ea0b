tessavue_test(defaults_test
  SOURCES defaults_test.cpp
  LIBS tessavue_platform_login_item tessavue_test_support)
