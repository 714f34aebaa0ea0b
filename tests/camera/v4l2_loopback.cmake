# The v4l2loopback writer through a stand-in for its device calls (the kernel module is absent).
tessavue_test(v4l2_loopback_test
  SOURCES v4l2_loopback_test.cpp
  LIBS tessavue_camera_backends)
