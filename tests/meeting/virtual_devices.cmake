# The virtual camera feed and microphone output over fakes of the platform layer, on a fake clock
# and a manual main queue; fitting uses the real libswscale scaler.
tessavue_test(virtual_devices_camera_test
  SOURCES virtual_devices_camera_test.cpp
  LIBS tessavue_virtual_meeting_devices tessavue_platform_capture)
tessavue_test(virtual_devices_microphone_test
  SOURCES virtual_devices_microphone_test.cpp
  LIBS tessavue_virtual_meeting_devices tessavue_platform_capture)

# Playback into the microphone component on a private headless PulseAudio per test.
tessavue_test(virtual_devices_pulse_test
  SOURCES virtual_devices_pulse_test.cpp microphone_recorder.cpp
  LIBS tessavue_virtual_meeting_devices tessavue_platform_microphone tessavue_platform_capture
       tessavue_test_support PkgConfig::PULSE
  LABELS pulseaudio)
target_compile_definitions(virtual_devices_pulse_test PRIVATE
  TESSAVUE_MICROPHONE_COMPONENT_DIR="${TESSAVUE_MICROPHONE_COMPONENT_DIR}")
add_dependencies(virtual_devices_pulse_test tessavue_microphone_component)
# The test records from the microphone as a meeting application would, with libpulse-simple.
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
target_link_libraries(virtual_devices_pulse_test PRIVATE PkgConfig::PULSE_SIMPLE)

# Starting the camera component through a stand-in systemd manager on a private D-Bus bus, or as a
# child.
tessavue_test(virtual_devices_launcher_test
  SOURCES virtual_devices_launcher_test.cpp
  LIBS tessavue_platform_camera_launcher tessavue_test_support Qt6::Core Qt6::DBus)

# Meeting mode as the program builds it, with the real camera component: its start-up failure on
# the page, and a stopped component under a headless PipeWire session.
tessavue_test(virtual_devices_component_test
  SOURCES virtual_devices_component_test.cpp ../camera/pipewire_session.cpp
  LIBS tessavue_meeting_mode tessavue_test_support
  LABELS pipewire)
add_dependencies(virtual_devices_component_test tessavue-camera)
target_compile_definitions(virtual_devices_component_test PRIVATE
  TESSAVUE_CAMERA_PROGRAM="$<TARGET_FILE:tessavue-camera>")

# The camera's login service under a private systemd user manager, with the real component and
# PipeWire's user units (skipped where no such manager can run).
tessavue_test(camera_service_test
  SOURCES camera_service_test.cpp
  LIBS tessavue_platform_camera_launcher tessavue_virtual_camera_socket tessavue_test_support
  LABELS pipewire
  RESOURCE_LOCK systemd-user-manager
  TIMEOUT 120)
add_dependencies(camera_service_test tessavue-camera)
target_compile_definitions(camera_service_test PRIVATE
  TESSAVUE_CAMERA_PROGRAM="$<TARGET_FILE:tessavue-camera>")
