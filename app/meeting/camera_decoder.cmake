# The phone camera's H.264 stream into upright BGRA frames: admission, parameter sets,
# resynchronisation on IDR pictures, rate-limited key-frame requests, rotation and mirroring.
tessavue_library(tessavue_meeting_camera_decoder
  SOURCES meeting_camera_decoder.cpp
  LIBS tessavue_common tessavue_platform_h264)
