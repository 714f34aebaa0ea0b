# Display capture on X11 (shared-memory grabs, damage reports, the pointer image), scaling (exact
# area averages for the usual ratios, libswscale for the rest) and JPEG encoding with libjpeg-turbo.
tessavue_library(tessavue_platform_capture
  SOURCES area_scaling.cpp linux/x11_display_capturer.cpp linux/swscale_image_scaler.cpp linux/turbojpeg_encoder.cpp
  LIBS tessavue_common tessavue_platform_x11 asio PkgConfig::X11LIBS PkgConfig::SWSCALE
       PkgConfig::TURBOJPEG)
