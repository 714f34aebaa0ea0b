# One 1920x1080 frame through grab, scale and encode on a private Xvfb the benchmark starts (or a
# synthesized grab input when no X server can be started), against libjpeg-turbo's bare encode.
tessavue_benchmark(screen_capture_bench
  SOURCES screen_capture_bench.cpp
  LIBS tessavue_screen_capture tessavue_platform_capture tessavue_platform_preview
       tessavue_test_support PkgConfig::X11LIBS
       PkgConfig::TURBOJPEG PkgConfig::SWSCALE)
