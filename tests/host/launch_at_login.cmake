tessavue_test(launch_at_login_test
  SOURCES launch_at_login_test.cpp
  LIBS tessavue_launch_at_login tessavue_platform_login_item tessavue_test_support Qt6::Core)
