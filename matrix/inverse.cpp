// Gauss-Jordan inversion with row pivoting.
#include <array>
#include <cmath>
#include <utility>

#include "morun/matrix.h"

int arMatrixInvertInPlace(DMatrix* m) {
    // The block routine reads rows x rows elements: a non-square matrix would
    // send it past the end of the array.
    if (m->rows != m->cols) return -1;
    return arMatrixInvertBlock(m->data, m->rows, m->rows) ? 0 : -1;
}

// Every step shifts the rows one place to the left and puts the new column of
// the inverse at the right, so the column being eliminated is always column 0
// and the inverse builds up in place. perm records which original row each row
// came from; the final column swaps undo the row exchanges.
double* arMatrixInvertBlock(double* block, int n, int stride) {
    // A 1 x 1 block takes the same pivot test as any other: a zero element is
    // singular, not an infinite inverse.
    if (n < 1 || n > kMaxInvertRows) return nullptr;
    auto at = [&](int i, int j) -> double& { return block[i * stride + j]; };

    std::array<int, kMaxInvertRows> perm;
    for (int i = 0; i < n; ++i) perm[i] = i;

    for (int r = 0; r < n; ++r) {
        double largest = 0.0;
        int pivot = r;
        for (int j = r; j < n; ++j) {
            if (std::fabs(at(j, 0)) > largest) {
                largest = std::fabs(at(j, 0));
                pivot = j;
            }
        }
        if (largest <= kInvertPivotEpsilon) return nullptr;

        std::swap(perm[pivot], perm[r]);
        for (int k = 0; k < n; ++k) std::swap(at(pivot, k), at(r, k));

        const double p = at(r, 0);
        for (int k = 1; k < n; ++k) at(r, k - 1) = at(r, k) / p;
        at(r, n - 1) = 1.0 / p;

        for (int j = 0; j < n; ++j) {
            if (j == r) continue;
            const double q = at(j, 0);
            for (int k = 1; k < n; ++k) at(j, k - 1) = at(j, k) - q * at(r, k - 1);
            at(j, n - 1) = -q * at(r, n - 1);
        }
    }

    for (int r = 0; r < n; ++r) {
        int j = r;
        while (perm[j] != r) ++j;  // perm is a permutation of 0..n-1, so r is found at j >= r
        perm[j] = perm[r];
        for (int i = 0; i < n; ++i) std::swap(at(i, j), at(i, r));
    }
    return block;
}
