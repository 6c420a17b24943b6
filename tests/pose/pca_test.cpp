// Principal component analysis, against Eigen's decomposition of the covariance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "morun/matrix.h"
#include "tests/pose/matrix_support.h"

namespace {

using namespace matrixtest;

// The routine's return code and outputs as the tests compare them: one principal axis per row, and
// values as fractions of total variance.
struct Components {
    int result;
    Eigen::VectorXd mean;
    Eigen::MatrixXd axes;  // row i: principal axis i
    Eigen::VectorXd fractions;
};

// Outputs are sized for min(n, d) axes, the shape the routine accepts, and prefilled with NaN, so
// an element the routine never writes stays NaN. For 5 x 2 points that is 2 axes of length 2; for
// 2 x 3 it is 2 axes of length 3.
Components analyse(const Eigen::MatrixXd& points) {
    const int n = static_cast<int>(points.rows()), d = static_cast<int>(points.cols());
    const int m = std::min(n, d);
    MatrixPtr input = toMatrix(points);
    MatrixPtr evec = filledMatrix(m, d, NAN);
    VectorPtr values = filledVector(m, NAN), mean = filledVector(d, NAN);
    Components c;
    c.result = arMatrixPrincipalComponents(input.get(), evec.get(), values.get(), mean.get());
    EXPECT_TRUE(nearlyEqual(toEigen(*input), points, 0.0)) << "the input must not change";
    c.mean = toEigen(*mean);
    c.axes = toEigen(*evec);
    c.fractions = toEigen(*values);
    return c;
}

// The oracle: eigen decomposition of the covariance (divisor N), largest first.
struct Expected {
    Eigen::VectorXd mean;
    Eigen::MatrixXd axes;  // column i: axis i
    Eigen::VectorXd variances;
};

// Population covariance, divided by N rather than N - 1. SelfAdjointEigenSolver gives eigenvalues
// in increasing order, so the values are reversed, and rowwise().reverse() flips each row, which
// reverses the order of the eigenvector columns.
Expected oracle(const Eigen::MatrixXd& points) {
    Expected e;
    e.mean = points.colwise().mean().transpose();
    const Eigen::MatrixXd centred = points.rowwise() - e.mean.transpose();
    const Eigen::MatrixXd covariance = centred.transpose() * centred / double(points.rows());
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(covariance);
    e.variances = solver.eigenvalues().reverse();
    e.axes = solver.eigenvectors().rowwise().reverse();
    return e;
}

// Points along a random direction with some spread across it.
Eigen::MatrixXd randomPlanarPoints(std::mt19937& rng, int n) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Each point is centre + length * s * along + width * t * across, with s and t uniform in [-1,
    // 1]. The spread is 20 to 50 along the line and 0.5 to 5.5 across it, and the centre only
    // moves the mean.
    const double angle = u(rng) * M_PI, length = 20.0 + 30.0 * std::fabs(u(rng));
    const double width = 0.5 + 5.0 * std::fabs(u(rng));
    const Eigen::Vector2d centre(320.0 + 300.0 * u(rng), 240.0 + 200.0 * u(rng));
    const Eigen::Vector2d along(std::cos(angle), std::sin(angle)), across(-along.y(), along.x());
    Eigen::MatrixXd points(n, 2);
    for (int i = 0; i < n; ++i)
        points.row(i) = (centre + length * u(rng) * along + width * u(rng) * across).transpose();
    return points;
}

}  // namespace

TEST(MatrixPrincipalComponents, MatchesEigenOnRandomPlanarPointSets) {
    std::mt19937 rng(8);
    for (int trial = 0; trial < 300; ++trial) {
        // n cycles through 2 to 40, so trials 0, 39, 78 and so on have just two points.
        const int n = 2 + trial % 39;
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << n << " points");
        const Eigen::MatrixXd points = randomPlanarPoints(rng, n);
        const Components c = analyse(points);
        const Expected e = oracle(points);
        ASSERT_EQ(c.result, 0);
        EXPECT_TRUE(nearlyEqual(c.mean, e.mean, 1e-12));
        EXPECT_TRUE(nearlyEqual(c.fractions, e.variances / e.variances.sum(), 1e-12));
        EXPECT_TRUE(sameAxis(c.axes.row(0).transpose(), e.axes.col(0), 1e-9));
        // Two points leave no spread across the line: that axis is zero.
        if (e.variances(1) > 1e-9) {
            EXPECT_TRUE(sameAxis(c.axes.row(1).transpose(), e.axes.col(1), 1e-9));
        }
    }
}

TEST(MatrixPrincipalComponents, FewerSamplesThanDimensionsLiftTheAxes) {
    // N < D takes the N x N Gram matrix and lifts its eigenvectors; the last
    // axis of centred data has no variance. The eigen solver of a 3 x 3 or
    // 4 x 4 matrix is good to 4e-6 of the largest value (its deflation
    // tolerance), an axis to that over its gap.
    std::mt19937 rng(9);
    int axesCompared = 0;
    for (int trial = 0; trial < 40; ++trial) {
        // n is 2 to 4 and d is n + 1 to n + 4, so every trial takes the lifted N < D path and gets
        // n axes.
        const int n = 2 + trial % 3, d = n + 1 + trial % 4;
        SCOPED_TRACE(testing::Message() << n << " points in " << d << " dimensions");
        const Eigen::MatrixXd points = 10.0 * randomMatrix(rng, n, d);
        const Components c = analyse(points);
        const Expected e = oracle(points);
        ASSERT_EQ(c.result, 0);
        ASSERT_EQ(c.axes.rows(), n);
        // This is the absolute error allowed on each variance. An axis whose nearest neighbouring
        // variance is a gap g away may be off by bound / g.
        const double bound = 4e-6 * e.variances(0);
        EXPECT_TRUE(nearlyEqual(c.mean, e.mean, 1e-12));
        EXPECT_TRUE(nearlyEqual(c.fractions * e.variances.sum(), e.variances.head(n), bound));
        // n centred points span at most n - 1 directions, so axis n - 1 has no variance and no
        // defined direction, and it is skipped.
        for (int i = 0; i < n - 1; ++i) {
            double gap = e.variances(i) - e.variances(i + 1);
            if (i > 0) gap = std::min(gap, e.variances(i - 1) - e.variances(i));
            // Axes too close to a neighbour are not pinned down well enough to compare. With
            // variances 10, 9.95, 1 the gap 0.05 is below 0.1, so both axis 0 and axis 1 are
            // skipped.
            if (gap < 1e-2 * e.variances(0)) continue;
            EXPECT_TRUE(sameAxis(c.axes.row(i).transpose(), e.axes.col(i), bound / gap))
                << "axis " << i;
            ++axesCompared;
        }
    }
    // Over the 40 trials more than 40 axes must pass the gap test, so the comparison is not
    // vacuous.
    EXPECT_GT(axesCompared, 40);
}

TEST(MatrixPrincipalComponents, PointsOnALineGiveItsDirection) {
    for (int n : {2, 3, 10}) {
        SCOPED_TRACE(testing::Message() << n << " points on y = 2x + 1");
        Eigen::MatrixXd points(n, 2);
        // x runs -4, -2.5, -1 and so on, with y = 2x + 1. Every point lies on the line, so there
        // is no spread across it and the second fraction is 0.
        for (int i = 0; i < n; ++i) points.row(i) << 1.5 * i - 4.0, 2.0 * (1.5 * i - 4.0) + 1.0;
        const Components c = analyse(points);
        ASSERT_EQ(c.result, 0);
        EXPECT_NEAR(c.mean(1), 2.0 * c.mean(0) + 1.0, 1e-12);
        EXPECT_TRUE(
            sameAxis(c.axes.row(0).transpose(), Eigen::Vector2d(1.0, 2.0) / std::sqrt(5.0), 1e-12));
        EXPECT_TRUE(nearlyEqual(c.fractions, Eigen::Vector2d(1.0, 0.0), 1e-12));
    }
}

TEST(MatrixPrincipalComponents, CoincidentPointsGiveZeroAxesAndNaNFractions) {
    // Five points in the plane, and two in space (the lifted path): no
    // variance, so no axis, and the fractions are 0 / 0.
    for (const Eigen::MatrixXd& points :
         {Eigen::MatrixXd(Eigen::RowVector2d(3.25, -2.0).replicate(5, 1)),
          Eigen::MatrixXd(Eigen::RowVector3d(1.5, 0.0, -8.0).replicate(2, 1))}) {
        SCOPED_TRACE(testing::Message() << points.rows() << " x " << points.cols());
        const Components c = analyse(points);
        EXPECT_EQ(c.result, 0);
        // Exact equality holds because 5 * 3.25, 5 * -2, 2 * 1.5 and 2 * -8 are exact, so summing
        // and dividing returns the point itself.
        EXPECT_EQ(c.mean, Eigen::VectorXd(points.row(0).transpose()));
        // Both shapes ask for two axes, since min(5, 2) and min(2, 3) are both 2.
        EXPECT_EQ(c.axes, Eigen::MatrixXd::Zero(2, points.cols()));
        EXPECT_TRUE(c.fractions.array().isNaN().all()) << c.fractions;
    }
}

TEST(MatrixPrincipalComponents, RefusesBadShapesWithoutWriting) {
    struct Case {
        const char* name;
        int n, d, evecRows, evecCols, values, mean;
        bool centredFails;  // the core step has no mean to check
    };
    // Accepted shapes are evec min(N, D) x D, values min(N, D) and mean D, with at least two
    // points and two columns; each case breaks one. Only "mean too short" passes the centred step,
    // which takes no mean.
    const Case cases[] = {
        {"one point", 1, 2, 1, 2, 1, 2, true},
        {"one column", 5, 1, 1, 1, 1, 1, true},
        {"no points", 0, 2, 0, 2, 0, 2, true},
        {"evec too short", 5, 2, 1, 2, 2, 2, true},
        {"evec too wide", 5, 2, 2, 3, 2, 2, true},
        {"values too long", 5, 2, 2, 2, 3, 2, true},
        {"mean too short", 5, 2, 2, 2, 2, 1, false},
        {"few samples, evec D x D", 2, 3, 3, 3, 2, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MatrixPtr input = filledMatrix(c.n, c.d, 1.0);
        // The distinct values 0, 1, 2 and so on keep the points apart, so only the shapes can
        // cause the refusal.
        for (int i = 0; i < c.n * c.d; ++i) input->data[i] = i;
        MatrixPtr evec = filledMatrix(c.evecRows, c.evecCols, 42.0);
        VectorPtr values = filledVector(c.values, 42.0), mean = filledVector(c.mean, 42.0);
        EXPECT_EQ(arMatrixPrincipalComponents(input.get(), evec.get(), values.get(), mean.get()),
                  -1);
        // Every output element must keep its 42.0, so a refusal writes nothing at all.
        for (int i = 0; i < c.evecRows * c.evecCols; ++i) ASSERT_EQ(evec->data[i], 42.0);
        for (int i = 0; i < c.values; ++i) ASSERT_EQ(values->data[i], 42.0);
        for (int i = 0; i < c.mean; ++i) ASSERT_EQ(mean->data[i], 42.0);
        if (c.centredFails) {
            EXPECT_EQ(arMatrixPrincipalComponentsCentered(input.get(), evec.get(), values.get()),
                      -1);
            for (int i = 0; i < c.evecRows * c.evecCols; ++i) ASSERT_EQ(evec->data[i], 42.0);
            for (int i = 0; i < c.values; ++i) ASSERT_EQ(values->data[i], 42.0);
        }
    }
}

TEST(MatrixPrincipalComponents, StepsRefuseBadShapesWithoutWriting) {
    MatrixPtr a = filledMatrix(3, 2, 1.0), empty = filledMatrix(0, 2, 1.0);
    MatrixPtr out = filledMatrix(3, 3, 42.0), small = filledMatrix(2, 2, 42.0);
    VectorPtr mean = filledVector(3, 42.0), mean2 = filledVector(2, 42.0);
    // a is 3 x 2, so a mean of length 3 does not match its two columns. The 0 x 2 matrix has no
    // rows to average.
    EXPECT_EQ(arMatrixColumnMean(a.get(), mean.get()), -1);
    EXPECT_EQ(arMatrixColumnMean(empty.get(), mean2.get()), -1);
    EXPECT_EQ(arMatrixSubtractMean(a.get(), mean.get()), -1);
    // These fit TimesTranspose giving a rows x rows result (3 x 3, not small's 2 x 2) and
    // TransposeTimes a cols x cols one (2 x 2, not out's 3 x 3).
    EXPECT_EQ(arMatrixTimesTranspose(a.get(), small.get()), -1);
    EXPECT_EQ(arMatrixTransposeTimes(a.get(), out.get()), -1);
    MatrixPtr evec = filledMatrix(3, 2, 42.0);
    VectorPtr values = filledVector(3, 1.0);
    EXPECT_EQ(arMatrixLiftEigenvectors(a.get(), small.get(), evec.get(), values.get()), -1);
    EXPECT_EQ(arMatrixLiftEigenvectors(a.get(), out.get(), evec.get(), mean2.get()), -1);
    EXPECT_EQ(mean->data[0], 42.0);
    EXPECT_EQ(mean2->data[0], 42.0);
    EXPECT_EQ(a->data[0], 1.0);
    EXPECT_EQ(out->data[0], 42.0);
    EXPECT_EQ(small->data[0], 42.0);
    EXPECT_EQ(evec->data[0], 42.0);
}

// Column means are sums top to bottom divided by the row count, to the bit
// (edge fitting's results depend on it): the plain accumulate-in-place loop
// on random matrices of awkward values.
TEST(MatrixPrincipalComponents, ColumnMeansAreThePlainSumsToTheBit) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> value(-1e6, 1e6);
    for (int trial = 0; trial < 200; ++trial) {
        // Rows run 1 to 37 and columns 1 to 5. Dividing by 1 + trial % 7 gives values whose sums
        // round, so the result depends on the order of the additions.
        const int rows = 1 + trial % 37, cols = 1 + trial % 5;
        MatrixPtr a = filledMatrix(rows, cols, 0.0);
        for (int i = 0; i < rows * cols; ++i) a->data[i] = value(rng) / (1 + trial % 7);
        std::vector<double> plain(cols, 0.0);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) plain[j] += a->data[i * cols + j];
        for (double& m : plain) m /= rows;
        VectorPtr mean = filledVector(cols, 42.0);
        ASSERT_EQ(arMatrixColumnMean(a.get(), mean.get()), 0);
        // The mean must match the plain loop to the last bit, not just closely.
        for (int j = 0; j < cols; ++j) ASSERT_EQ(mean->data[j], plain[j]) << "trial " << trial;
    }
}
