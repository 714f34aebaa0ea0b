# The window's preview pixels, made from the encoder's 4:2:0 planes at the size they are shown
# (libswscale).
tessavue_library(tessavue_platform_preview
  SOURCES linux/swscale_preview_pixels.cpp
  LIBS tessavue_common PkgConfig::SWSCALE)
