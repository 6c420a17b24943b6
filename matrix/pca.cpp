// Principal component analysis of sample rows.
#include <algorithm>
#include <array>
#include <cmath>

#include "morun/matrix.h"

namespace {

// Eigenvalues below this are taken as zero: their axes are not determined.
constexpr double kZeroEigenvalue = 1e-16;

}  // namespace

int arMatrixTimesTranspose(const DMatrix* a, DMatrix* out) {
    const int n = a->rows, d = a->cols;
    if (out->rows != n || out->cols != n) return -1;
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            double sum = 0.0;
            for (int k = 0; k < d; ++k) sum += a->data[i * d + k] * a->data[j * d + k];
            out->data[i * n + j] = sum;
            out->data[j * n + i] = sum;
        }
    }
    return 0;
}

int arMatrixTransposeTimes(const DMatrix* a, DMatrix* out) {
    const int n = a->rows, d = a->cols;
    if (out->rows != d || out->cols != d) return -1;
    for (int i = 0; i < d; ++i) {
        for (int j = i; j < d; ++j) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k) sum += a->data[k * d + i] * a->data[k * d + j];
            out->data[i * d + j] = sum;
            out->data[j * d + i] = sum;
        }
    }
    return 0;
}

int arMatrixLiftEigenvectors(const DMatrix* a, const DMatrix* u, DMatrix* evec, DVector* values) {
    const int n = a->rows, d = a->cols;
    if (n <= 0 || d <= 0 || u->rows != n || u->cols != n || evec->rows != n || evec->cols != d ||
        values->length != n)
        return -1;
    int i = 0;
    for (; i < n && values->data[i] >= kZeroEigenvalue; ++i) {
        const double w = 1.0 / std::sqrt(std::fabs(values->data[i]));
        for (int j = 0; j < d; ++j) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k) sum += u->data[i * n + k] * a->data[k * d + j];
            evec->data[i * d + j] = w * sum;
        }
    }
    for (; i < n; ++i) {
        values->data[i] = 0.0;
        for (int j = 0; j < d; ++j) evec->data[i * d + j] = 0.0;
    }
    return 0;
}

int arMatrixPrincipalComponentsCentered(DMatrix* a, DMatrix* evec, DVector* values) {
    const int n = a->rows, d = a->cols;
    const int m = std::min(n, d);
    if (n < 2 || d < 2 || evec->cols != d || evec->rows != m || values->length != m) return -1;
    // The m x m Gram or covariance matrix: on the stack when small (edge
    // fitting's 2 x 2 every side of every candidate), on the heap otherwise.
    std::array<double, kSmallSquareCells> smallCells;
    DMatrix small{smallCells.data(), m, m};
    DMatrix* u = m * m <= kSmallSquareCells ? &small : arMatrixCreate(m, m);
    if (!u) return -1;

    // With fewer samples than dimensions the small N x N Gram matrix has the
    // same non-zero eigenvalues; its eigenvectors are lifted afterwards.
    const bool fewSamples = n < d;
    int status = fewSamples ? arMatrixTimesTranspose(a, u) : arMatrixTransposeTimes(a, u);
    if (status == 0) status = arMatrixSymmetricEigen(u, values);
    if (status == 0 && fewSamples) status = arMatrixLiftEigenvectors(a, u, evec, values);
    if (status == 0 && !fewSamples) {
        int i = 0;
        for (; i < m && values->data[i] >= kZeroEigenvalue; ++i)
            for (int j = 0; j < d; ++j) evec->data[i * d + j] = u->data[i * m + j];
        for (; i < m; ++i) {
            values->data[i] = 0.0;
            for (int j = 0; j < d; ++j) evec->data[i * d + j] = 0.0;
        }
    }
    if (u != &small) arMatrixDestroy(u);
    return status;
}

int arMatrixPrincipalComponents(const DMatrix* input, DMatrix* evec, DVector* values,
                                DVector* mean) {
    const int n = input->rows, d = input->cols;
    const int m = std::min(n, d);
    if (n < 2 || d < 2 || evec->cols != d || evec->rows != m || values->length != m ||
        mean->length != d)
        return -1;
    DMatrix* work = arMatrixClone(input);
    if (!work) return -1;
    const int status = arMatrixPrincipalComponentsInPlace(work, evec, values, mean);
    arMatrixDestroy(work);
    return status;
}

int arMatrixPrincipalComponentsInPlace(DMatrix* a, DMatrix* evec, DVector* values, DVector* mean) {
    const int n = a->rows, d = a->cols;
    const int m = std::min(n, d);
    if (n < 2 || d < 2 || evec->cols != d || evec->rows != m || values->length != m ||
        mean->length != d)
        return -1;
    if (arMatrixColumnMean(a, mean) < 0 || arMatrixSubtractMean(a, mean) < 0) return -1;
    // Scaled so that a^T a is the covariance with divisor N.
    const double scale = std::sqrt(static_cast<double>(n));
    for (int i = 0; i < n * d; ++i) a->data[i] /= scale;

    const int status = arMatrixPrincipalComponentsCentered(a, evec, values);

    // Fractions of the total variance; all-zero values (coincident points)
    // become NaN, and this runs even when the core step failed.
    double total = 0.0;
    for (int i = 0; i < m; ++i) total += values->data[i];
    for (int i = 0; i < m; ++i) values->data[i] /= total;
    return status;
}
