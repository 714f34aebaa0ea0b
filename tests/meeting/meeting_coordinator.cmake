# The meeting coordinator on fakes and a manual main queue.
tessavue_test(meeting_coordinator_test
  SOURCES meeting_coordinator_test.cpp
  LIBS tessavue_meeting_coordinator)
