// The matrix toolkit at the sizes the system uses: the 8 x 8 inverse of the
// pattern homography and the principal axis of one marker edge's points.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "morun/matrix.h"

namespace {

constexpr int kN = 8;
constexpr int kEdgePoints = 40;

void fail(const char* what) {
    std::fprintf(stderr, "matrix_bench: %s\n", what);
    std::abort();
}

// A fixed, well-conditioned 8 x 8 matrix whose first pivot is not on the
// diagonal, so the row exchanges run too.
std::array<double, kN * kN> benchMatrix() {
    std::array<double, kN * kN> m;
    for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j)
            m[i * kN + j] = std::sin(1.0 + i * 7 + j * 3) + (i == (j + 1) % kN ? 3 : 0);
    return m;
}

void BM_Invert8x8(benchmark::State& state) {
    const std::array<double, kN* kN> source = benchMatrix();
    DMatrix* m = arMatrixCreate(kN, kN);
    for (auto _ : state) {
        for (int i = 0; i < kN * kN; ++i) m->data[i] = source[i];
        if (arMatrixInvertInPlace(m) < 0) fail("8x8 inverse failed");
        benchmark::DoNotOptimize(m->data);
        benchmark::ClobberMemory();
    }
    // Once: source x inverse must be the identity.
    for (int i = 0; i < kN; ++i) {
        for (int j = 0; j < kN; ++j) {
            double sum = 0.0;
            for (int k = 0; k < kN; ++k) sum += source[i * kN + k] * m->data[k * kN + j];
            if (std::fabs(sum - (i == j ? 1.0 : 0.0)) > 1e-12) fail("8x8 inverse is wrong");
        }
    }
    arMatrixDestroy(m);
}
BENCHMARK(BM_Invert8x8);

// Points of one edge as edge fitting sees them: along a line at 30 degrees
// with a pixel of scatter across it. Creating and destroying the outputs is
// part of each call, as it is for the edge fitting.
void BM_PrincipalComponents40x2(benchmark::State& state) {
    const double angle = M_PI / 6;
    DMatrix* points = arMatrixCreate(kEdgePoints, 2);
    for (int i = 0; i < kEdgePoints; ++i) {
        const double along = 2.0 * i, across = (i % 3 - 1) * 0.5;
        points->data[i * 2] = 100.0 + along * std::cos(angle) - across * std::sin(angle);
        points->data[i * 2 + 1] = 80.0 + along * std::sin(angle) + across * std::cos(angle);
    }
    double axisX = 0.0, axisY = 0.0;
    for (auto _ : state) {
        DMatrix* evec = arMatrixCreate(2, 2);
        DVector* values = arVectorCreate(2);
        DVector* mean = arVectorCreate(2);
        if (arMatrixPrincipalComponents(points, evec, values, mean) < 0) fail("PCA failed");
        axisX = evec->data[0];
        axisY = evec->data[1];
        benchmark::DoNotOptimize(values->data[0]);
        arMatrixDestroy(evec);
        arVectorDestroy(values);
        arVectorDestroy(mean);
    }
    // Once: the first axis is the line's direction, up to sign.
    if (std::fabs(std::fabs(axisX * std::cos(angle) + axisY * std::sin(angle)) - 1.0) > 1e-4)
        fail("PCA axis is wrong");
    arMatrixDestroy(points);
}
BENCHMARK(BM_PrincipalComponents40x2);

}  // namespace
