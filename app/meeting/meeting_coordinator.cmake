# Meeting mode's main-thread model: media sessions, device operations and the frame mailbox.
tessavue_library(tessavue_meeting_coordinator
  SOURCES vela_meeting_coordinator.cpp
  LIBS tessavue_common tessavue_crypto tessavue_meeting_wire)

# The coordinator's ports bound to the virtual devices and the desktop-sound capture.
tessavue_library(tessavue_meeting_device_ports
  SOURCES meeting_device_ports.cpp
  LIBS tessavue_meeting_coordinator tessavue_virtual_meeting_devices tessavue_meeting_system_audio)

# The coordinator's media session on the real media host and camera decoder.
tessavue_library(tessavue_meeting_media_session
  SOURCES meeting_media_session.cpp
  LIBS tessavue_meeting_coordinator tessavue_meeting_media_host tessavue_meeting_camera_decoder)

# Meeting mode as the program runs it.
tessavue_library(tessavue_meeting_mode
  SOURCES meeting_mode.cpp
  LIBS tessavue_meeting_device_ports tessavue_meeting_media_session tessavue_virtual_camera_socket
       tessavue_platform_microphone tessavue_platform_camera_launcher tessavue_platform_capture)
