// Records, element loops and products of the matrix toolkit.
#include "morun/matrix.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>

namespace {

// Far beyond any matrix the system builds (at most 8 x 8, or a few hundred
// points by 2); keeps rows * cols * sizeof(double) well inside size_t and int.
constexpr int64_t kMaxElements = int64_t{1} << 26;

// Element storage for `count` doubles; never null for a valid count of 0, so a
// record always has an array to free.
double* allocateElements(int64_t count) {
    return static_cast<double*>(
        std::malloc(static_cast<size_t>(count > 0 ? count : 1) * sizeof(double)));
}

}  // namespace

DMatrix* arMatrixCreate(int rows, int cols) {
    if (rows < 0 || cols < 0) return nullptr;
    const int64_t count = int64_t{rows} * cols;
    if (count > kMaxElements) return nullptr;
    auto* m = static_cast<DMatrix*>(std::malloc(sizeof(DMatrix)));
    if (!m) return nullptr;
    m->data = allocateElements(count);
    if (!m->data) {
        std::free(m);
        return nullptr;
    }
    m->rows = rows;
    m->cols = cols;
    return m;
}

DVector* arVectorCreate(int length) {
    if (length < 0 || length > kMaxElements) return nullptr;
    auto* v = static_cast<DVector*>(std::malloc(sizeof(DVector)));
    if (!v) return nullptr;
    v->data = allocateElements(length);
    if (!v->data) {
        std::free(v);
        return nullptr;
    }
    v->length = length;
    return v;
}

int arMatrixDestroy(DMatrix* m) {
    if (m) std::free(m->data);
    std::free(m);
    return 0;
}

int arVectorDestroy(DVector* v) {
    if (v) std::free(v->data);
    std::free(v);
    return 0;
}

int arMatrixCopy(DMatrix* dest, const DMatrix* src) {
    if (dest->rows != src->rows || dest->cols != src->cols) return -1;
    const int count = src->rows * src->cols;
    for (int i = 0; i < count; ++i) dest->data[i] = src->data[i];
    return 0;
}

DMatrix* arMatrixClone(const DMatrix* src) {
    DMatrix* clone = arMatrixCreate(src->rows, src->cols);
    if (!clone) return nullptr;
    if (arMatrixCopy(clone, src) < 0) {
        arMatrixDestroy(clone);
        return nullptr;
    }
    return clone;
}

int arMatrixProduct(DMatrix* dest, const DMatrix* a, const DMatrix* b) {
    if (a->cols != b->rows || dest->rows != a->rows || dest->cols != b->cols) return -1;
    for (int i = 0; i < a->rows; ++i) {
        for (int j = 0; j < b->cols; ++j) {
            double& sum = dest->data[i * dest->cols + j];
            sum = 0.0;
            for (int k = 0; k < a->cols; ++k)
                sum += a->data[i * a->cols + k] * b->data[k * b->cols + j];
        }
    }
    return 0;
}

double arVectorDot(const DVector* a, const DVector* b) {
    assert(a->length == b->length);
    const int length = a->length < b->length ? a->length : b->length;
    double sum = 0.0;
    for (int i = 0; i < length; ++i) sum += a->data[i] * b->data[i];
    return sum;
}

int arMatrixColumnMean(const DMatrix* a, DVector* mean) {
    const int n = a->rows, d = a->cols;
    if (n <= 0 || d <= 0 || mean->length != d) return -1;
    // Each column summed in a local, top to bottom: `mean` might share
    // memory with `a`, so a sum kept in it would be stored and reloaded for
    // every row.
    for (int j = 0; j < d; ++j) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += a->data[i * d + j];
        mean->data[j] = sum / n;
    }
    return 0;
}

int arMatrixSubtractMean(DMatrix* a, const DVector* mean) {
    const int n = a->rows, d = a->cols;
    if (mean->length != d) return -1;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < d; ++j) a->data[i * d + j] -= mean->data[j];
    return 0;
}
