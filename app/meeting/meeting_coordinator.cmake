# Meeting mode's main-thread model: media sessions, device operations and the frame mailbox.
tessavue_library(tessavue_meeting_coordinator
  SOURCES vela_meeting_coordinator.cpp
  LIBS tessavue_common tessavue_crypto tessavue_meeting_wire)

# The coordinator's ports bound to the virtual devices and the desktop-sound capture.
tessavue_library(tessavue_meeting_device_ports
  SOURCES meeting_device_ports.cpp
  LIBS tessavue_meeting_coordinator tessavue_virtual_meeting_devices tessavue_meeting_system_audio)
