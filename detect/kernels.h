// Inside the detection module: which vector kernels this processor and build
// can run, and the switch between them. Labeling's classification, edge
// fitting's lens correction and pattern sampling's point mapping each keep a
// function pointer per kernel kind.
#pragma once

#include "detect/detect.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define MORUN_HAVE_AVX2_KERNELS 1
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
