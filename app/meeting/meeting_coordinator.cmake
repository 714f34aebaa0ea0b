# Meeting mode's main-thread model: media sessions, device operations and the frame mailbox.
tessavue_library(tessavue_meeting_coordinator
  SOURCES vela_meeting_coordinator.cpp
  LIBS tessavue_common tessavue_crypto)
