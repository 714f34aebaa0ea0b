# Admission to the camera's sink with a stand-in for the signature checks; log lines captured.
tessavue_test(sink_authorization_test
  SOURCES sink_authorization_test.cpp
  LIBS tessavue_camera_device tessavue_test_support)
