# The device's frame rules on a fake clock, timer and sink.
tessavue_test(camera_device_test
  SOURCES camera_device_test.cpp
  LIBS tessavue_camera_device)
