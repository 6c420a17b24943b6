// Inside the detection module: the pixel kernels, one table per kind of
// vector instructions, filled once. Every per-pixel or per-point loop that has
// a vector version reaches it through the table a tracker holds, so the plain
// versions are built, and tested, on every processor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "morun/detect.h"

struct LabelingStorage;
struct AdaptiveThreshold;

#if defined(__x86_64__) && defined(__GNUC__)
#define MORUN_HAVE_AVX2_KERNELS 1
#endif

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

// The line a x + b y + c = 0 through a chord of the contour.
struct ChordLine {
    double a, b, c;
};

// The sample points of one pattern-sampling row share h1 Y, h4 Y, h7 Y and the
// constant terms h2, h5, h8 of the map.
struct SampleRowTerms {
    double h1Y, h4Y, h7Y, h2, h5, h8;
};

// The frame pattern sampling reads: pixel (x, y) is the four bytes at pixel
// index y x rowStep + x, which fits 32 bits (labeling refuses larger frames).
struct SampleFrame {
    const uint8_t* pixels;
    int width, height;
    int rowStep;  // pixels from one row's start to the next
};

// A brightness profile across a marker's side: observed points
// (atX, atY) + (start + j step) (alongX, alongY), j = 0, 1, ...
struct ProfileLine {
    double atX, atY, alongX, alongY, start, step;
};

// How labeling's pass classifies a row: against one limit, or (adaptive
// non-null) against the tile limits of the enhanced method's threshold.
// With keepArea > 0 a frame that runs out of labels does not fail: finished
// components smaller than keepArea pixels are dropped (and, if that frees too
// little, the smallest finished ones) to make room.
struct RowThreshold {
    int limit = 0;
    int32_t keepArea = 0;
    void (*classifyRow)(const uint8_t* pixels, int count, int limit, uint64_t* bits) = nullptr;
    AdaptiveThreshold* adaptive = nullptr;
    void (*classifyRowLimits)(const uint8_t* pixels, int count, const int16_t* limits,
                              uint64_t* bits) = nullptr;
};

struct PixelKernels {
    // Labeling: one row classified into dark bits against one limit, or a
    // limit per pixel (labeling.cpp) ...
    void (*classifyRow)(const uint8_t* pixels, int count, int limit, uint64_t* bits);
    void (*classifyRowLimits)(const uint8_t* pixels, int count, const int16_t* limits,
                              uint64_t* bits);
    // ... and the raster pass that labels the whole frame, which compares the
    // row above eight labels at a time with SSE2.
    int32_t (*labelPass)(LabelingStorage& storage, const ImageView& frame,
                         const RowThreshold& threshold);
    // The adaptive threshold: the block value ranges of one row of tiles,
    // tile by tile (threshold.cpp).
    void (*tileRowRanges)(const uint8_t* first, ptrdiff_t stride, int rows, int width, int32_t* low,
                          int32_t* high);
    // Candidates: the contour point farthest from the first, and from a chord
    // (candidates.cpp).
    int (*farthestFromFirst)(const int32_t* xs, const int32_t* ys, int count);
    int (*farthestFromLine)(const int32_t* xs, const int32_t* ys, int from, int to,
                            const ChordLine& line, double* largest);
    // Edge fitting: contour points observed -> ideal (edges.cpp).
    void (*contourToIdeal)(const CameraDistortion& dist, const int32_t* contourX,
                           const int32_t* contourY, int count, double* ideal);
    // Sub-pixel edges: blue + green + red, bilinear, at `count` points of a
    // profile, every one inside the frame's pixel centres (subpixel.cpp).
    void (*sampleProfile)(const ImageView& frame, const ProfileLine& line, int count,
                          double* profile);
    // The enhanced method's identification: each of grid x grid cells' blue,
    // green and red, each summed over reads x reads bilinear reads through
    // the homography (identify.cpp). False when a read maps to infinity.
    bool (*sampleCells)(const ImageView& frame, const PatternHomography& h, int grid, int reads,
                        double* sums);
    // Pattern sampling: where one row of sample points lands (patterns.cpp) ...
    bool (*samplePixels)(const SampleRowTerms& t, const double* h0X, const double* h3X,
                         const double* h6X, int count, const SampleFrame& frame, uint32_t* pixel);
    // ... the sums of each cell's pixels along one row of sample points, four
    // bytes each: pixel[c sx .. c sx + sx - 1] into rowCells[c], c = 0 .. 15 ...
    void (*addRowCells)(const uint32_t* pixel, int sx, std::array<uint32_t, 4>* rowCells);
    // ... and the correlation's dot product of a sample with a template.
    int32_t (*templateDot)(const std::array<int16_t, kPatternBlockValues>& v,
                           const PatternTemplate& t);
};

// Whether `kind` can run here; Best and Scalar always can.
bool pixelKernelRunnable(PixelKernel kind);

// The table for `kind`, filled on first use: each entry the widest version no
// wider than `kind` that this build has; Best is the widest kind the
// processor runs. Null when this processor or build cannot run `kind`.
const PixelKernels* pixelKernelsFor(PixelKernel kind);

// Each part's versions, for the table (a version a build lacks is null).
struct LabelingKernels {
    decltype(PixelKernels::classifyRow) classifyAvx2, classifySse2, classifyScalar;
    decltype(PixelKernels::classifyRowLimits) limitsAvx2, limitsScalar;
    decltype(PixelKernels::labelPass) passSse2, passScalar;
};
LabelingKernels labelingKernels();
struct ThresholdKernels {
    decltype(PixelKernels::tileRowRanges) rangesAvx2, rangesScalar;
};
ThresholdKernels thresholdKernels();
struct CandidateKernels {
    decltype(PixelKernels::farthestFromFirst) fromFirstAvx2, fromFirstScalar;
    decltype(PixelKernels::farthestFromLine) fromLineAvx2, fromLineScalar;
};
CandidateKernels candidateKernels();
struct EdgeKernels {
    decltype(PixelKernels::contourToIdeal) avx2, sse2, scalar;
};
EdgeKernels edgeKernels();
struct ProfileKernels {
    decltype(PixelKernels::sampleProfile) avx2, scalar;
};
ProfileKernels profileKernels();
struct CellKernels {
    decltype(PixelKernels::sampleCells) avx2, scalar;
};
CellKernels cellKernels();
struct SamplingKernels {
    decltype(PixelKernels::samplePixels) pixelsAvx2, pixelsSse2, pixelsScalar;
    decltype(PixelKernels::addRowCells) addSse2, addScalar;
    decltype(PixelKernels::templateDot) dotSse2, dotScalar;
};
SamplingKernels samplingKernels();
