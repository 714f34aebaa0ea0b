# Decoded command to posted event, on a private Xvfb the benchmark starts (or a recording injector
# when no X server can be started).
tessavue_benchmark(remote_input_bench
  SOURCES remote_input_bench.cpp
  LIBS tessavue_remote_input tessavue_platform_input tessavue_test_support)
