# Both ends of the sink socket in one process, with stand-in timer and signature checks.
tessavue_test(sink_socket_test
  SOURCES sink_socket_test.cpp
  LIBS tessavue_camera_backends tessavue_test_support)
