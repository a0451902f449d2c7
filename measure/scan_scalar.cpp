// The scan's kernels in plain code, for any processor.
#include "scankernels.h"

namespace scan {

const Kernels &ScalarKernels()
{
    static const Kernels kernels = MakeKernels();
    return kernels;
}

} // namespace scan
