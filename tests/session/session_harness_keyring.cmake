# session-harness with the desktop's secret store, against a GNOME Keyring on a private D-Bus bus
# that the test starts: a phone is remembered across restarts of the harness until forgotten.
tessavue_test(session_harness_keyring_test
  SOURCES session_harness_keyring_test.cpp
  LIBS tessavue_test_phone tessavue_keyring_test_services tessavue_session_harness_driver
  LABELS keyring
  TIMEOUT 90)
