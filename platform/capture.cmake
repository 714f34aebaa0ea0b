# Display capture on X11 (shared-memory grabs, damage reports, the pointer image), scaling (exact
# area averages for the usual ratios, libswscale for the rest) and JPEG encoding with libjpeg-turbo.
tessavue_library(tessavue_platform_capture
  SOURCES area_scaling.cpp area_scaling_avx2.cpp linux/x11_display_capturer.cpp linux/swscale_image_scaler.cpp linux/turbojpeg_encoder.cpp
  LIBS tessavue_common tessavue_platform_x11 asio PkgConfig::X11LIBS PkgConfig::SWSCALE
       PkgConfig::TURBOJPEG PkgConfig::LIBJPEG)
# The AVX2 kernels are built for AVX2 alone and chosen at run time.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/area_scaling_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2")
  target_compile_definitions(tessavue_platform_capture PRIVATE TESSAVUE_AREA_SCALING_AVX2)
endif()
