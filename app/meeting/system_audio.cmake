# The desktop's sound for the phone: capture start and stop, and the cutting of converted sound
# into 20 ms packets with continuous timestamps.
tessavue_library(tessavue_meeting_system_audio
  SOURCES meeting_audio_output.cpp meeting_system_audio_capture.cpp
  LIBS tessavue_common tessavue_platform_system_audio)
