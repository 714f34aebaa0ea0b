# Playback into the virtual microphone through libpulse (PulseAudio or PipeWire's pulse server).
tessavue_library(tessavue_platform_microphone
  SOURCES linux/pulse_microphone_output.cpp
  LIBS tessavue_common tessavue_platform_login_item PkgConfig::PULSE)
