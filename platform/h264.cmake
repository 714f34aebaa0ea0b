# H.264 decoding of the phone's camera with libavcodec, converted to BGRA with libswscale; the
# parameter-set reader is portable.
tessavue_library(tessavue_platform_h264
  SOURCES h264_parameter_sets.cpp linux/libavcodec_h264_decoder.cpp
  LIBS tessavue_common PkgConfig::AVCODEC)
