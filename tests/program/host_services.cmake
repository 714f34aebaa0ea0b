# The production host services against a private X server.
tessavue_test(host_services_test
  SOURCES host_services_test.cpp
  LIBS tessavue_host_services tessavue_test_support)
