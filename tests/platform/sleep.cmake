# Talks to a private D-Bus bus that the test starts and stops by its process id.
tessavue_test(sleep_monitor_test
  SOURCES sleep_monitor_test.cpp
  LIBS tessavue_platform_sleep tessavue_hosting_lifecycle tessavue_test_support Qt6::Core
       Qt6::DBus)
