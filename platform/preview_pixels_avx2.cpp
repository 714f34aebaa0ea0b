// The preview kernels built for AVX2; preview_pixels.cpp calls them only on processors that
// have it.

#define PREVIEW_KERNELS preview_kernels_avx2
#include "platform/preview_pixels_kernels.inc"
