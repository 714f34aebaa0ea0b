# media-harness: one meeting media host driven through standard input and output, for tests that
# run it as a child process and for trying any phone implementation against it.
add_executable(media-harness media_harness.cpp media_harness_sources.cpp)
target_link_libraries(media-harness PRIVATE tessavue_meeting_media_host
  tessavue_meeting_camera_decoder tessavue_meeting_system_audio tessavue_platform_system_log)
target_include_directories(media-harness PRIVATE "${PROJECT_SOURCE_DIR}")
tessavue_warnings(media-harness)

# The session harness's child-process driver, pointed at media-harness.
tessavue_library(tessavue_media_harness_driver
  SOURCES ../session/session_harness_driver.cpp
  LIBS GTest::gtest nlohmann_json::nlohmann_json)
target_compile_definitions(tessavue_media_harness_driver PRIVATE
  SESSION_HARNESS_PATH="$<TARGET_FILE:media-harness>")
add_dependencies(tessavue_media_harness_driver media-harness)

tessavue_test(media_harness_test
  SOURCES media_harness_test.cpp
  LIBS tessavue_test_phone tessavue_media_harness_driver tessavue_h264_test_stream
       tessavue_test_support)
