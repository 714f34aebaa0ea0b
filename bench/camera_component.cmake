# The camera component per frame: a 1280x720 frame handed to the sink in one process, and the real
# `tessavue-camera` at 15 frames per second with one consumer in a private PipeWire session.
tessavue_benchmark(camera_component_bench
  SOURCES camera_component_bench.cpp ${PROJECT_SOURCE_DIR}/tests/camera/pipewire_session.cpp
          ${PROJECT_SOURCE_DIR}/tests/camera/pipewire_consumer.cpp
  LIBS tessavue_camera_backends tessavue_test_support PkgConfig::PIPEWIRE)
set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/camera/pipewire_consumer.cpp
  TARGET_DIRECTORY camera_component_bench PROPERTIES COMPILE_OPTIONS -Wno-pedantic)
add_dependencies(camera_component_bench tessavue-camera camera_feed_client)
target_compile_definitions(camera_component_bench PRIVATE
  TESSAVUE_TRUSTED_KEYS_DIR="${TESSAVUE_TRUSTED_KEYS_DIR}"
  TESSAVUE_SIGNING_TEAM="${TESSAVUE_SIGNING_TEAM}"
  TESSAVUE_CAMERA_PROGRAM="$<TARGET_FILE:tessavue-camera>"
  TESSAVUE_FEED_CLIENT="$<TARGET_FILE:camera_feed_client>")
tessavue_sign(camera_component_bench IDENTIFIER com.tessavue.mac)
