# A media host on the in-memory transport with a fake camera decoder, and a phone on it.
tessavue_library(tessavue_media_host_rig
  SOURCES media_host_rig.cpp
  LIBS tessavue_meeting_media_host tessavue_lan_host_fakes tessavue_test_phone)

tessavue_test(media_host_test
  SOURCES media_host_test.cpp
  LIBS tessavue_media_host_rig)

# The media host on loopback TCP with the test phone.
tessavue_test(media_host_loopback_test
  SOURCES media_host_loopback_test.cpp
  LIBS tessavue_meeting_media_host tessavue_test_phone)
