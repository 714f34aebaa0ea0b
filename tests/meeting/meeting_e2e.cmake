# Meeting mode end to end: the host model with the program's services on a private Xvfb, in a
# private PipeWire + WirePlumber + pulse desktop with the microphone component installed and the
# camera component serving, and the test phone on loopback. The test feeds the camera component
# as the application does, so the build signs it as the application; after the meeting, the
# camera tests' feeder shows that the feed is free again.
if(NOT TARGET PkgConfig::PULSE_SIMPLE)
  pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
endif()
tessavue_test(meeting_e2e_test
  SOURCES meeting_e2e_test.cpp microphone_recorder.cpp
          "${PROJECT_SOURCE_DIR}/tests/support/meeting_desktop.cpp"
          "${PROJECT_SOURCE_DIR}/tests/camera/pipewire_consumer.cpp"
  LIBS tessavue_host_services tessavue_qt_main_queue tessavue_test_phone tessavue_test_support
       tessavue_h264_test_stream PkgConfig::PIPEWIRE PkgConfig::PULSE_SIMPLE
  LABELS e2e
  TIMEOUT 240)
set_source_files_properties("${PROJECT_SOURCE_DIR}/tests/camera/pipewire_consumer.cpp"
  TARGET_DIRECTORY meeting_e2e_test PROPERTIES COMPILE_OPTIONS -Wno-pedantic)
tessavue_sign(meeting_e2e_test IDENTIFIER com.tessavue.mac)
add_dependencies(meeting_e2e_test tessavue-camera camera_feed_client tessavue_microphone_component)
target_compile_definitions(meeting_e2e_test PRIVATE
  TESSAVUE_TRUSTED_KEYS_DIR="${TESSAVUE_TRUSTED_KEYS_DIR}"
  TESSAVUE_CAMERA_PROGRAM="$<TARGET_FILE:tessavue-camera>"
  TESSAVUE_FEED_CLIENT="$<TARGET_FILE:camera_feed_client>"
  TESSAVUE_MICROPHONE_CONFIGURATION="${TESSAVUE_MICROPHONE_COMPONENT_DIR}/pipewire/tessavue-microphone.conf")
