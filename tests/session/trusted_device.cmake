tessavue_test(trusted_device_test
  SOURCES trusted_device_test.cpp
  LIBS tessavue_trust)
