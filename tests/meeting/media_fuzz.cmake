# The media frame parser, and the media host's framing and dispatcher on one in-memory connection.
tessavue_fuzzer(fuzz_media_frames
  SOURCES fuzz_media_frames.cpp
  LIBS tessavue_meeting_wire
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/media_frames"
  SECONDS 20)
tessavue_fuzzer(fuzz_media_host
  SOURCES fuzz_media_host.cpp
  LIBS tessavue_media_host_rig
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/media_host"
  SECONDS 30)
