# The window's preview item on the offscreen platform: a new preview frame through conversion,
# textures and the software renderer's repaint, for a small change and for a whole new picture.
tessavue_benchmark(preview_item_bench
  SOURCES preview_item_bench.cpp
  LIBS tessavue_window_harness)
