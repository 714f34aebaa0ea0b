# The window's preview pixels, made from the encoder's 4:2:0 planes at the size they are shown
# (our own interpolation and colour conversion, with an AVX2 path).
tessavue_library(tessavue_platform_preview
  SOURCES preview_pixels.cpp preview_pixels_avx2.cpp
  LIBS tessavue_common)
# The AVX2 kernels are built for AVX2 alone and chosen at run time.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/preview_pixels_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2")
  target_compile_definitions(tessavue_platform_preview PRIVATE TESSAVUE_PREVIEW_PIXELS_AVX2)
endif()
