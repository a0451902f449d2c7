// The scan's kernels in SSSE3 instructions (this file is compiled with -mssse3).
#define INKCALC_SCAN_SSSE3 1
#include "scankernels.h"

namespace scan {

const Kernels &Ssse3Kernels()
{
    static const Kernels kernels = MakeKernels();
    return kernels;
}

} // namespace scan
