# session-harness with the desktop's secret store, against a GNOME Keyring on a private D-Bus bus
# that the test starts: a phone is remembered across restarts of the harness until forgotten.
tessavue_test(session_harness_keyring_test
  SOURCES session_harness_keyring_test.cpp
  LIBS tessavue_test_phone tessavue_keyring_test_services
  LABELS keyring
  TIMEOUT 90)
target_compile_definitions(session_harness_keyring_test PRIVATE
  SESSION_HARNESS_PATH="$<TARGET_FILE:session-harness>")
add_dependencies(session_harness_keyring_test session-harness)
