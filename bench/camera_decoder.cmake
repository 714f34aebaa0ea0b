# One phone camera frame decoded to BGRA at 720p and 1080p, on streams made with libx264.
tessavue_benchmark(camera_decoder_bench
  SOURCES camera_decoder_bench.cpp
  LIBS tessavue_meeting_camera_decoder tessavue_h264_test_stream)
