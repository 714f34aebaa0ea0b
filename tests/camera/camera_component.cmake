# The real camera component under a headless PipeWire + WirePlumber session that the test starts
# (private D-Bus, runtime folder and HOME). The feeder plays the application and is signed by the
# build as the application.
add_executable(camera_feed_client camera_feed_client.cpp)
target_link_libraries(camera_feed_client PRIVATE tessavue_virtual_camera_socket)
tessavue_warnings(camera_feed_client)
tessavue_sign(camera_feed_client IDENTIFIER com.tessavue.mac)

tessavue_test(camera_component_test
  SOURCES camera_component_test.cpp pipewire_session.cpp pipewire_consumer.cpp
  LIBS tessavue_code_signature tessavue_test_support PkgConfig::PIPEWIRE OpenSSL::Crypto
  TIMEOUT 180)
set_source_files_properties(pipewire_consumer.cpp PROPERTIES COMPILE_OPTIONS -Wno-pedantic)
add_dependencies(camera_component_test tessavue-camera camera_feed_client)
target_compile_definitions(camera_component_test PRIVATE
  TESSAVUE_TRUSTED_KEYS_DIR="${TESSAVUE_TRUSTED_KEYS_DIR}"
  TESSAVUE_CAMERA_PROGRAM="$<TARGET_FILE:tessavue-camera>"
  TESSAVUE_FEED_CLIENT="$<TARGET_FILE:camera_feed_client>")
