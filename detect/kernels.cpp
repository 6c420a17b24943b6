// The choice of vector kernels for the whole detection module.
#include "kernels.h"

bool kernelRunnable(PixelKernel kernel) {
    switch (kernel) {
        case PixelKernel::Best:
        case PixelKernel::Scalar:
            return true;
        case PixelKernel::Sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case PixelKernel::Avx2:
#if defined(MORUN_HAVE_AVX2_KERNELS)
            // Asked while static storage is initialised, before the processor
            // feature data would otherwise be set up.
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

PixelKernel bestKernel() {
    for (PixelKernel k : {PixelKernel::Avx2, PixelKernel::Sse2})
        if (kernelRunnable(k)) return k;
    return PixelKernel::Scalar;
}

bool arDetectUseKernel(PixelKernel kernel) {
    if (!kernelRunnable(kernel)) return false;
    const PixelKernel chosen = kernel == PixelKernel::Best ? bestKernel() : kernel;
    labelingUseKernel(chosen);
    samplingUseKernel(chosen);
    edgesUseKernel(chosen);
    candidatesUseKernel(chosen);
    return true;
}
