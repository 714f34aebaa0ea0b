# The system log's sink with the journal and syslog stood in for; no journald needed.
tessavue_test(system_log_test
  SOURCES system_log_test.cpp
  LIBS tessavue_platform_system_log tessavue_meeting_media_host tessavue_camera_device)
