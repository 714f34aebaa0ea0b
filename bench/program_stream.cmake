# The screen stream of the running tessavue program to a phone on loopback that acknowledges each
# frame at once: frames per second, grab-to-receipt time and host CPU per frame beside a bare
# libjpeg-turbo encode, on a private 1920x1080 Xvfb with a screen that changes every frame.
tessavue_benchmark(program_stream_bench
  SOURCES program_stream_bench.cpp
  LIBS tessavue_program_desktop tessavue_platform_capture tessavue_common PkgConfig::X11LIBS
       PkgConfig::TURBOJPEG)
