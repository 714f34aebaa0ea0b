# The camera decoder on H.264 streams that the tests make with libx264 through libavcodec.
add_library(tessavue_h264_test_stream STATIC h264_test_stream.cpp)
target_include_directories(tessavue_h264_test_stream PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(tessavue_h264_test_stream PUBLIC tessavue_common PkgConfig::AVCODEC)
tessavue_warnings(tessavue_h264_test_stream)

tessavue_test(camera_decoder_test
  SOURCES camera_decoder_test.cpp
  LIBS tessavue_meeting_camera_decoder tessavue_h264_test_stream)

# The Annex-B splitter and the parameter-set reader on arbitrary payloads.
tessavue_fuzzer(camera_annexb_fuzzer
  SOURCES camera_annexb_fuzzer.cpp
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/camera_annexb_seeds"
  LIBS tessavue_meeting_camera_decoder)
