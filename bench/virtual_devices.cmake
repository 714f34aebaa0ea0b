# One 1920x1080 decoded frame fitted to 1280x720 and handed to a memory sink (with the portrait
# and small-frame cases beside it).
tessavue_benchmark(virtual_devices_bench
  SOURCES virtual_devices_bench.cpp
  LIBS tessavue_virtual_meeting_devices tessavue_platform_capture)
