// The pixel kernel tables: one per kind, filled once from the versions each
// part of detection has.
#include "kernels.h"

namespace {

// The widest of the versions that is no wider than `kind` (Avx2, Sse2 or
// Scalar) and that this build has; the scalar one always exists.
template <typename Kernel>
Kernel widest(PixelKernel kind, Kernel avx2, Kernel sse2, Kernel scalar) {
    if (kind == PixelKernel::Avx2 && avx2) return avx2;
    if ((kind == PixelKernel::Avx2 || kind == PixelKernel::Sse2) && sse2) return sse2;
    return scalar;
}

PixelKernels fill(PixelKernel kind) {
    const LabelingKernels l = labelingKernels();
    const CandidateKernels c = candidateKernels();
    const EdgeKernels e = edgeKernels();
    const SamplingKernels s = samplingKernels();
    const ThresholdKernels t = thresholdKernels();
    const ProfileKernels p = profileKernels();
    const CellKernels cells = cellKernels();
    PixelKernels k{};
    k.classifyRow = widest(kind, l.classifyAvx2, l.classifySse2, l.classifyScalar);
    k.classifyRowLimits =
        widest<decltype(k.classifyRowLimits)>(kind, l.limitsAvx2, nullptr, l.limitsScalar);
    k.tileRowRanges =
        widest<decltype(k.tileRowRanges)>(kind, t.rangesAvx2, nullptr, t.rangesScalar);
    k.labelPass = widest(kind, l.passSse2, l.passSse2, l.passScalar);
    k.farthestFromFirst =
        widest<decltype(k.farthestFromFirst)>(kind, c.fromFirstAvx2, nullptr, c.fromFirstScalar);
    k.farthestFromLine =
        widest<decltype(k.farthestFromLine)>(kind, c.fromLineAvx2, nullptr, c.fromLineScalar);
    k.contourToIdeal = widest(kind, e.avx2, e.sse2, e.scalar);
    k.sampleProfile = widest<decltype(k.sampleProfile)>(kind, p.avx2, nullptr, p.scalar);
    k.sampleCells = widest<decltype(k.sampleCells)>(kind, cells.avx2, nullptr, cells.scalar);
    k.samplePixels = widest(kind, s.pixelsAvx2, s.pixelsSse2, s.pixelsScalar);
    k.addRowCells = widest(kind, s.addSse2, s.addSse2, s.addScalar);
    k.templateDot = widest(kind, s.dotSse2, s.dotSse2, s.dotScalar);
    return k;
}

PixelKernel widestRunnable() {
    for (PixelKernel k : {PixelKernel::Avx2, PixelKernel::Sse2})
        if (pixelKernelRunnable(k)) return k;
    return PixelKernel::Scalar;
}

}  // namespace

bool pixelKernelRunnable(PixelKernel kind) {
    switch (kind) {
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
            // May be asked while static storage is initialised, before the
            // processor feature data would otherwise be set up.
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

const PixelKernels* pixelKernelsFor(PixelKernel kind) {
    if (!pixelKernelRunnable(kind)) return nullptr;
    // Filled on first use, once each: the tables never change afterwards.
    static const PixelKernels avx2 = fill(PixelKernel::Avx2);
    static const PixelKernels sse2 = fill(PixelKernel::Sse2);
    static const PixelKernels scalar = fill(PixelKernel::Scalar);
    switch (kind == PixelKernel::Best ? widestRunnable() : kind) {
        case PixelKernel::Avx2:
            return &avx2;
        case PixelKernel::Sse2:
            return &sse2;
        default:
            return &scalar;
    }
}
