// The area-scaling kernels built for AVX2; area_scaling.cpp calls them only on processors that
// have it.

#define AREA_KERNELS area_kernels_avx2
#include "platform/area_scaling_kernels.inc"
