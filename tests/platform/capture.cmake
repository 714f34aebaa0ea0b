# The capture backends: scaling and JPEG on images made in the test, and capture of a private Xvfb
# that each test starts and stops.
tessavue_test(capture_codec_test
  SOURCES capture_codec_test.cpp
  LIBS tessavue_platform_capture PkgConfig::TURBOJPEG)
tessavue_test(capture_x11_test
  SOURCES capture_x11_test.cpp
  LIBS tessavue_screen_capture tessavue_test_support PkgConfig::X11LIBS PkgConfig::TURBOJPEG
  LABELS x11)
tessavue_test(area_scaling_test
  SOURCES area_scaling_test.cpp
  LIBS tessavue_platform_capture)
tessavue_test(preview_pixels_test
  SOURCES preview_pixels_test.cpp
  LIBS tessavue_platform_preview tessavue_platform_capture)
