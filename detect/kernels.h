// Inside the detection module: which vector kernels this processor and build
// can run, and the switch between them. Labeling's classification, edge
// fitting's lens correction and pattern sampling's point mapping each keep a
// function pointer per kernel kind.
#pragma once

#include "morun/detect.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define MORUN_HAVE_AVX2_KERNELS 1
#endif

// A part's version for `kind` (Avx2, Sse2 or Scalar): the widest it has that
// is no wider than `kind`. Versions a build lacks are null.
template <typename Kernel>
Kernel pickKernel(PixelKernel kind, Kernel avx2, Kernel sse2, Kernel scalar) {
    if (kind == PixelKernel::Avx2 && avx2) return avx2;
    if ((kind == PixelKernel::Avx2 || kind == PixelKernel::Sse2) && sse2) return sse2;
    return scalar;
}

// The name of a version that this build has, null otherwise.
#if defined(MORUN_HAVE_AVX2_KERNELS)
#define MORUN_AVX2_KERNEL(name) name
#else
#define MORUN_AVX2_KERNEL(name) nullptr
#endif
#if defined(__SSE2__)
#define MORUN_SSE2_KERNEL(name) name
#else
#define MORUN_SSE2_KERNEL(name) nullptr
#endif

// Whether `kernel` can run here; Best, Scalar always can. Safe to call while
// static storage is being initialised.
bool kernelRunnable(PixelKernel kernel);

// The widest kind that can run here.
PixelKernel bestKernel();

// Each part's own switch; the caller has checked that the kind can run.
void labelingUseKernel(PixelKernel kernel);
void samplingUseKernel(PixelKernel kernel);
void edgesUseKernel(PixelKernel kernel);
void candidatesUseKernel(PixelKernel kernel);
