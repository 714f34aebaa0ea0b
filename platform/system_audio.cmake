# The desktop's sound: the default sink's monitor recorded through libpulse, converted with
# libswresample.
tessavue_library(tessavue_platform_system_audio
  SOURCES linux/pulse_system_audio_capture.cpp linux/swresample_audio_converter.cpp
  LIBS tessavue_common PkgConfig::PULSE PkgConfig::SWRESAMPLE)
