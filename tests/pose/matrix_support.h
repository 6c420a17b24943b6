// Helpers for the matrix toolkit tests: owning handles for the toolkit's
// records, conversions to and from Eigen (the independent oracle), and seeded
// random cases.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <memory>
#include <random>

#include "morun/matrix.h"

namespace matrixtest {

struct MatrixDeleter {
    void operator()(DMatrix* m) const { arMatrixDestroy(m); }
};
struct VectorDeleter {
    void operator()(DVector* v) const { arVectorDestroy(v); }
};
using MatrixPtr = std::unique_ptr<DMatrix, MatrixDeleter>;
using VectorPtr = std::unique_ptr<DVector, VectorDeleter>;

// A new matrix every element of which is `fill`.
inline MatrixPtr filledMatrix(int rows, int cols, double fill) {
    MatrixPtr m(arMatrixCreate(rows, cols));
    if (m)
        for (int i = 0; i < rows * cols; ++i) m->data[i] = fill;
    return m;
}

inline VectorPtr filledVector(int length, double fill) {
    VectorPtr v(arVectorCreate(length));
    if (v)
        for (int i = 0; i < length; ++i) v->data[i] = fill;
    return v;
}

inline MatrixPtr toMatrix(const Eigen::MatrixXd& e) {
    MatrixPtr m(arMatrixCreate(static_cast<int>(e.rows()), static_cast<int>(e.cols())));
    for (int i = 0; i < e.rows(); ++i)
        for (int j = 0; j < e.cols(); ++j) m->data[i * e.cols() + j] = e(i, j);
    return m;
}

inline Eigen::MatrixXd toEigen(const DMatrix& m) {
    Eigen::MatrixXd e(m.rows, m.cols);
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j) e(i, j) = m.data[i * m.cols + j];
    return e;
}

inline Eigen::VectorXd toEigen(const DVector& v) {
    return Eigen::Map<const Eigen::VectorXd>(v.data, v.length);
}

// Uniform in [-1, 1], from a fixed seed per test.
inline Eigen::MatrixXd randomMatrix(std::mt19937& rng, int rows, int cols) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Eigen::MatrixXd m(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) m(i, j) = u(rng);
    return m;
}

// True when every element of `actual` is within `tolerance` of `expected`.
inline testing::AssertionResult nearlyEqual(const Eigen::MatrixXd& actual,
                                            const Eigen::MatrixXd& expected, double tolerance) {
    if (actual.rows() != expected.rows() || actual.cols() != expected.cols())
        return testing::AssertionFailure() << "shape " << actual.rows() << "x" << actual.cols()
                                           << " vs " << expected.rows() << "x" << expected.cols();
    const double diff = (actual - expected).cwiseAbs().maxCoeff();
    if (diff <= tolerance) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "max difference " << diff << " > " << tolerance << "\nactual:\n"
           << actual << "\nexpected:\n"
           << expected;
}

// Equal up to sign, as eigenvectors are.
inline testing::AssertionResult sameAxis(const Eigen::VectorXd& actual,
                                         const Eigen::VectorXd& expected, double tolerance) {
    const double sign = actual.dot(expected) < 0 ? -1.0 : 1.0;
    return nearlyEqual(sign * actual, expected, tolerance);
}

}  // namespace matrixtest
