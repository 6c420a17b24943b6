// Symmetric eigen decomposition: Householder reduction to tridiagonal form,
// then shifted QR sweeps on the tridiagonal, rotating the rows of the basis.
#include <array>
#include <cmath>
#include <utility>

#include "morun/matrix.h"

namespace {

// Off-diagonals within this fraction of their neighbouring diagonal magnitudes
// count as zero.
constexpr double kDeflationTolerance = 1e-6;
constexpr int kMaxSweeps = 100;  // per eigenvalue; more is not reported
constexpr double kTinyPivot = 1e-16;

bool negligible(double off, double left, double right) {
    return std::fabs(off) <= kDeflationTolerance * (std::fabs(left) + std::fabs(right));
}

}  // namespace

double arVectorReflector(DVector* x) {
    double s = std::sqrt(arVectorDot(x, x));
    if (s != 0.0) {
        if (x->data[0] < 0.0) s = -s;
        x->data[0] += s;
        const double w = 1.0 / std::sqrt(x->data[0] * s);
        for (int i = 0; i < x->length; ++i) x->data[i] *= w;
    }
    return -s;
}

int arMatrixToTridiagonal(DMatrix* a, DVector* d, DVector* e) {
    const int n = a->rows;
    if (a->cols != n || d->length != n || e->length + 1 != n) return -1;
    auto at = [&](int i, int j) -> double& { return a->data[i * n + j]; };
    double* dd = d->data;
    double* ee = e->data;

    for (int k = 0; k < n - 2; ++k) {
        double* v = &at(k, 0);  // row k; its tail becomes the reflector vector
        dd[k] = at(k, k);
        DVector tail{v + k + 1, n - k - 1};
        ee[k] = arVectorReflector(&tail);
        if (ee[k] == 0.0) continue;

        // d[k+1..] serves as scratch for p = A v, read from the upper triangle.
        for (int i = k + 1; i < n; ++i) {
            double sum = 0.0;
            for (int j = k + 1; j < i; ++j) sum += at(j, i) * v[j];
            for (int j = i; j < n; ++j) sum += at(i, j) * v[j];
            dd[i] = sum;
        }
        double t = 0.0;
        for (int i = k + 1; i < n; ++i) t += v[i] * dd[i];
        t /= 2.0;
        // Descending i: every d[j] with j > i already holds its updated value.
        for (int i = n - 1; i > k; --i) {
            dd[i] -= t * v[i];
            const double q = dd[i];
            for (int j = i; j < n; ++j) at(i, j) -= v[i] * dd[j] + q * v[j];
        }
    }
    if (n >= 2) {
        dd[n - 2] = at(n - 2, n - 2);
        ee[n - 2] = at(n - 2, n - 1);
    }
    if (n >= 1) dd[n - 1] = at(n - 1, n - 1);

    // Accumulate the reflectors into the rows of a, last one first.
    for (int k = n - 1; k >= 0; --k) {
        const double* v = &at(k, 0);
        if (k < n - 2) {
            for (int i = k + 1; i < n; ++i) {
                double t = 0.0;
                for (int j = k + 1; j < n; ++j) t += v[j] * at(i, j);
                for (int j = k + 1; j < n; ++j) at(i, j) -= t * v[j];
            }
        }
        for (int j = 0; j < n; ++j) at(k, j) = 0.0;
        at(k, k) = 1.0;
    }
    return 0;
}

int arMatrixSymmetricEigen(DMatrix* a, DVector* values) {
    const int n = a->rows;
    if (a->cols != n || values->length != n || n < 2) return -1;
    // On the stack for small matrices (edge fitting's 2 x 2), else the heap.
    std::array<double, kSmallVectorLength> smallCells;
    DVector small{smallCells.data(), n};
    DVector* off = n <= kSmallVectorLength ? &small : arVectorCreate(n);
    if (!off) return -1;
    // off[k] couples rows k - 1 and k; the reduction writes off[1..n-1].
    DVector offTail{off->data + 1, n - 1};
    if (arMatrixToTridiagonal(a, values, &offTail) < 0) {
        if (off != &small) arVectorDestroy(off);
        return -1;
    }
    double* val = values->data;
    double* e = off->data;
    e[0] = 0.0;
    auto at = [&](int i, int j) -> double& { return a->data[i * n + j]; };

    for (int h = n - 1; h > 0; --h) {
        int j = h;
        while (j > 0 && !negligible(e[j], val[j - 1], val[j])) --j;
        if (j == h) continue;

        // Sweeps over the unreduced block j..h, shifted towards the eigenvalue
        // of its trailing 2 x 2 nearer val[h].
        for (int sweep = 0; sweep < kMaxSweeps && !negligible(e[h], val[h - 1], val[h]); ++sweep) {
            double t = (val[h - 1] - val[h]) / 2.0;
            const double u = e[h] * e[h];
            double s = std::sqrt(t * t + u);
            if (t < 0.0) s = -s;
            double x = val[j] - val[h] + u / (t + s);
            double y = e[j + 1];
            for (int k = j; k < h; ++k) {
                double c;
                if (std::fabs(x) >= std::fabs(y)) {
                    if (std::fabs(x) > kTinyPivot) {
                        t = -y / x;
                        c = 1.0 / std::sqrt(t * t + 1.0);
                        s = t * c;
                    } else {
                        c = 1.0;
                        s = 0.0;
                    }
                } else {
                    t = -x / y;
                    s = 1.0 / std::sqrt(t * t + 1.0);
                    c = t * s;
                }
                const double w = val[k] - val[k + 1];
                t = (w * s + 2.0 * c * e[k + 1]) * s;
                val[k] -= t;
                val[k + 1] += t;
                if (k > j) e[k] = c * e[k] - s * y;
                e[k + 1] += s * (c * w - 2.0 * s * e[k + 1]);
                for (int i = 0; i < n; ++i) {
                    const double p = at(k, i), q = at(k + 1, i);
                    at(k, i) = c * p - s * q;
                    at(k + 1, i) = s * p + c * q;
                }
                if (k < h - 1) {
                    x = e[k + 1];
                    y = -s * e[k + 2];
                    e[k + 2] *= c;
                }
            }
        }
    }

    // Selection sort, descending; only a strictly larger value moves forward,
    // so equal values keep the order the sweeps left them in.
    for (int i = 0; i < n - 1; ++i) {
        int best = i;
        for (int k = i + 1; k < n; ++k)
            if (val[k] > val[best]) best = k;
        std::swap(val[i], val[best]);
        for (int col = 0; col < n; ++col) std::swap(at(i, col), at(best, col));
    }
    if (off != &small) arVectorDestroy(off);
    return 0;
}
