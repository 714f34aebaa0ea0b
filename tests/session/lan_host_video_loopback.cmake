# Screen frames from the session host to the test phone over loopback TCP.
tessavue_test(lan_host_video_loopback_test
  SOURCES lan_host_video_loopback_test.cpp
  LIBS tessavue_lan_host tessavue_test_phone)
