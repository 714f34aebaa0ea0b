tessavue_test(video_frame_window_test
  SOURCES video_frame_window_test.cpp
  LIBS tessavue_video_frame_window)
