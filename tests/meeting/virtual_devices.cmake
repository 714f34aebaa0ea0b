# The virtual camera feed and microphone output over fakes of the platform layer, on a fake clock
# and a manual main queue; fitting uses the real libswscale scaler.
tessavue_test(virtual_devices_camera_test
  SOURCES virtual_devices_camera_test.cpp
  LIBS tessavue_virtual_meeting_devices tessavue_platform_capture)
tessavue_test(virtual_devices_microphone_test
  SOURCES virtual_devices_microphone_test.cpp
  LIBS tessavue_virtual_meeting_devices tessavue_platform_capture)
