# Packet cutting and capture state on buffers and a backend made in the test; the whole path on a
# private PulseAudio server that each test starts and stops.
tessavue_test(system_audio_test
  SOURCES system_audio_test.cpp
  LIBS tessavue_meeting_system_audio tessavue_test_support
  LABELS pulseaudio)
