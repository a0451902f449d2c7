// The scan's kernels in AVX2 instructions (this file is compiled with -mavx2).
#define INKCALC_SCAN_AVX2 1
#include "scankernels.h"

namespace scan {

const Kernels &Avx2Kernels()
{
    static const Kernels kernels = MakeKernels();
    return kernels;
}

} // namespace scan
