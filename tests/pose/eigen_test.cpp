// Householder reduction and the symmetric eigen solver, against Eigen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "morun/matrix.h"
#include "tests/pose/matrix_support.h"

namespace {

using namespace matrixtest;

Eigen::MatrixXd randomSymmetric(std::mt19937& rng, int n) {
    const Eigen::MatrixXd m = randomMatrix(rng, n, n);
    return (m + m.transpose()) / 2.0;
}

// Q diag(values) Q^T for a random orthonormal Q: a symmetric matrix with the
// eigenvalues we choose, repeated ones included.
Eigen::MatrixXd withEigenvalues(std::mt19937& rng, const Eigen::VectorXd& values) {
    const int n = static_cast<int>(values.size());
    const Eigen::MatrixXd q = randomMatrix(rng, n, n).householderQr().householderQ();
    return q * values.asDiagonal() * q.transpose();
}

// The solver treats an off-diagonal within 1e-6 of the two diagonal
// magnitudes beside it as zero, so it solves exactly a matrix that differs from
// its input by a tridiagonal perturbation of 2-norm up to 2 x 2e-6 |A|.
// Eigenvalues and residuals are good to that, an eigenvector to that over its
// gap. A 2 x 2 matrix converges in one sweep, to rounding error.
double deflationBound(const Eigen::VectorXd& eigenvalues) {
    const double norm = eigenvalues.cwiseAbs().maxCoeff();
    return (eigenvalues.size() == 2 ? 1e-14 : 4e-6) * norm + 1e-15;
}

struct Decomposition {
    int result;
    Eigen::VectorXd values;
    Eigen::MatrixXd vectors;  // row i belongs to values(i)
};

Decomposition decompose(const Eigen::MatrixXd& a) {
    MatrixPtr m = toMatrix(a);
    VectorPtr values = filledVector(static_cast<int>(a.rows()), NAN);
    Decomposition d;
    d.result = arMatrixSymmetricEigen(m.get(), values.get());
    d.values = toEigen(*values);
    d.vectors = toEigen(*m);
    return d;
}

// Each row an eigenvector of its value (residual within `tolerance`), the rows
// orthonormal, the values descending.
void expectEigenSystem(const Eigen::MatrixXd& a, const Decomposition& d, double tolerance) {
    const int n = static_cast<int>(a.rows());
    ASSERT_EQ(d.result, 0);
    EXPECT_TRUE(
        nearlyEqual(d.vectors * d.vectors.transpose(), Eigen::MatrixXd::Identity(n, n), 1e-13));
    for (int i = 0; i < n; ++i) {
        const Eigen::VectorXd v = d.vectors.row(i).transpose();
        EXPECT_TRUE(nearlyEqual(a * v, d.values(i) * v, tolerance)) << "pair " << i;
        if (i > 0) {
            EXPECT_GE(d.values(i - 1), d.values(i));
        }
    }
}

}  // namespace

TEST(MatrixReflector, MapsTheVectorOntoItsFirstAxis) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 20; ++trial) {
        const int n = 1 + trial % 6;
        const Eigen::VectorXd x = randomMatrix(rng, n, 1);
        Eigen::VectorXd v = x;
        DVector view{v.data(), n};
        const double beta = arVectorReflector(&view);
        // H = I - v v^T must be a reflection (v.v = 2) taking x to beta e0,
        // with beta of the opposite sign to x[0] so that nothing cancels.
        EXPECT_NEAR(v.squaredNorm(), 2.0, 1e-14);
        Eigen::VectorXd expected = Eigen::VectorXd::Zero(n);
        expected(0) = beta;
        EXPECT_TRUE(nearlyEqual(x - v * v.dot(x), expected, 1e-14));
        EXPECT_NEAR(std::fabs(beta), x.norm(), 1e-14);
        EXPECT_LT(beta * x(0), 0.0);
    }
    double zeros[] = {0.0, 0.0, 0.0};
    DVector z{zeros, 3};
    EXPECT_EQ(arVectorReflector(&z), 0.0);
    EXPECT_EQ(zeros[0], 0.0);
}

TEST(MatrixTridiagonal, BasisReducesTheMatrixToItsOutputs) {
    std::mt19937 rng(4);
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(testing::Message() << "n=" << n);
        Eigen::MatrixXd a = randomSymmetric(rng, n);
        // The lower triangle must not be read: spoil it.
        Eigen::MatrixXd given = a;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < i; ++j) given(i, j) = 1e6;
        MatrixPtr m = toMatrix(given);
        VectorPtr d = filledVector(n, NAN), e = filledVector(n - 1, NAN);
        ASSERT_EQ(arMatrixToTridiagonal(m.get(), d.get(), e.get()), 0);
        Eigen::MatrixXd t = Eigen::MatrixXd::Zero(n, n);
        for (int i = 0; i < n; ++i) t(i, i) = d->data[i];
        for (int k = 0; k + 1 < n; ++k) t(k, k + 1) = t(k + 1, k) = e->data[k];
        const Eigen::MatrixXd q = toEigen(*m);
        EXPECT_TRUE(nearlyEqual(q * q.transpose(), Eigen::MatrixXd::Identity(n, n), 1e-14));
        EXPECT_TRUE(nearlyEqual(q * a * q.transpose(), t, 1e-14));
    }

    MatrixPtr m = filledMatrix(3, 3, 1.0);
    VectorPtr d3 = filledVector(3, 9.0), d2 = filledVector(2, 9.0), e2 = filledVector(2, 9.0);
    EXPECT_EQ(arMatrixToTridiagonal(m.get(), d2.get(), e2.get()), -1);
    EXPECT_EQ(arMatrixToTridiagonal(m.get(), d3.get(), d3.get()), -1);
    MatrixPtr wide = filledMatrix(3, 4, 1.0);
    EXPECT_EQ(arMatrixToTridiagonal(wide.get(), d3.get(), e2.get()), -1);
    EXPECT_EQ(d3->data[0], 9.0);
    EXPECT_EQ(m->data[0], 1.0);
}

TEST(MatrixSymmetricEigen, MatchesEigenOnRandomMatrices) {
    std::mt19937 rng(5);
    int vectorsCompared = 0;
    for (int n = 2; n <= 8; ++n) {
        for (int trial = 0; trial < 60; ++trial) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " trial " << trial);
            const Eigen::MatrixXd a = randomSymmetric(rng, n);
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> oracle(a);
            const Eigen::VectorXd expected = oracle.eigenvalues().reverse();
            const double tolerance = deflationBound(expected);
            const Decomposition d = decompose(a);
            expectEigenSystem(a, d, tolerance);
            EXPECT_TRUE(nearlyEqual(d.values, expected, tolerance));
            for (int i = 0; i < n; ++i) {
                // An eigenvector is only determined up to sign, and only well
                // determined when its value stands apart from the others.
                double gap = INFINITY;
                if (i > 0) gap = std::min(gap, expected(i - 1) - expected(i));
                if (i + 1 < n) gap = std::min(gap, expected(i) - expected(i + 1));
                if (gap < 1e-2) continue;
                EXPECT_TRUE(sameAxis(d.vectors.row(i).transpose(),
                                     oracle.eigenvectors().col(n - 1 - i), tolerance / gap))
                    << "vector " << i;
                ++vectorsCompared;
            }
        }
    }
    EXPECT_GT(vectorsCompared, 1500);
}

TEST(MatrixSymmetricEigen, OffDiagonalsWithinTheDeflationToleranceCountAsZero) {
    // |off| <= 1e-6 (|2| + |1|) leaves [[2, off], [off, 1]] as it is; just
    // above, a sweep runs and moves both values by about off^2.
    struct Case {
        double off;
        bool swept;
    };
    // The tolerance as the solver computes it, so the middle case is exactly at it.
    const double limit = 1e-6 * (2.0 + 1.0);
    for (const Case c :
         {Case{limit * 0.999, false}, Case{limit, false}, Case{limit * 1.001, true}}) {
        SCOPED_TRACE(testing::Message() << "off " << c.off);
        Eigen::Matrix2d a;
        a << 2.0, c.off, c.off, 1.0;
        const Decomposition d = decompose(a);
        ASSERT_EQ(d.result, 0);
        if (c.swept) {
            EXPECT_NE(d.values(0), 2.0);
            EXPECT_NEAR(d.values(0), 2.0 + c.off * c.off, 1e-15);
            EXPECT_TRUE(sameAxis(d.vectors.row(0).transpose(),
                                 Eigen::Vector2d(1.0, c.off).normalized(), 1e-15));
        } else {
            EXPECT_EQ(d.values, Eigen::Vector2d(2.0, 1.0));
            EXPECT_EQ(d.vectors, Eigen::MatrixXd(Eigen::Matrix2d::Identity()));
        }
    }
}

TEST(MatrixSymmetricEigen, RepeatedAndScaledSpectra) {
    std::mt19937 rng(6);
    const std::vector<std::vector<double>> spectra = {
        {2, 2},          {5, 5, 5},        {3, 3, -1, -1},           {1e6, 1, 1e-6},
        {0, 0, 0, 1e-9}, {-4, -4, 7, 0.5}, {1, 2, 3, 4, 5, 6, 7, 8},
    };
    for (const auto& spectrum : spectra) {
        Eigen::VectorXd sorted = Eigen::Map<const Eigen::VectorXd>(
            spectrum.data(), static_cast<Eigen::Index>(spectrum.size()));
        SCOPED_TRACE(testing::Message() << sorted.transpose());
        const Eigen::MatrixXd a = withEigenvalues(rng, sorted);
        std::sort(sorted.data(), sorted.data() + sorted.size(), std::greater<>());
        const Decomposition d = decompose(a);
        expectEigenSystem(a, d, deflationBound(sorted));
        EXPECT_TRUE(nearlyEqual(d.values, sorted, deflationBound(sorted)));
    }
}

TEST(MatrixSymmetricEigen, EqualValuesKeepTheSolversOrder) {
    // A diagonal matrix needs no sweep: the solver leaves values 1, 3, 3 with
    // axes e0, e1, e2. Only a strictly larger value moves forward, so the two
    // 3s come out in that order (e1 before e2), and 1 ends last.
    const Eigen::Vector3d diagonal(1.0, 3.0, 3.0);
    const Decomposition d = decompose(diagonal.asDiagonal().toDenseMatrix());
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.values, Eigen::Vector3d(3.0, 3.0, 1.0));
    Eigen::Matrix3d expected;
    expected << 0, 1, 0, 0, 0, 1, 1, 0, 0;
    EXPECT_EQ(d.vectors, Eigen::MatrixXd(expected));
}

TEST(MatrixSymmetricEigen, RefusesBadShapesWithoutWriting) {
    struct Case {
        int rows, cols, length;
    };
    const Case cases[] = {{1, 1, 1}, {3, 3, 2}, {3, 3, 4}, {2, 3, 2}, {0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " values " << c.length);
        MatrixPtr m = filledMatrix(c.rows, c.cols, 1.5);
        VectorPtr values = filledVector(c.length, -2.0);
        EXPECT_EQ(arMatrixSymmetricEigen(m.get(), values.get()), -1);
        if (c.rows * c.cols > 0) {
            EXPECT_EQ(m->data[0], 1.5);
        }
        if (c.length > 0) {
            EXPECT_EQ(values->data[0], -2.0);
        }
    }
}
