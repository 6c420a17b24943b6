// Records, products and inversion of the matrix toolkit.
#include "morun/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "tests/pose/matrix_support.h"

namespace {

using namespace matrixtest;

// A random matrix whose inverse is well defined: condition number at most 100.
Eigen::MatrixXd wellConditioned(std::mt19937& rng, int n) {
    // Draws are rejected until one passes. Eigen's JacobiSVD lists singular values in decreasing
    // order, so sv(n - 1) is the smallest and sv(0) / sv(n - 1) is the condition number. For n = 1
    // that ratio is 1, so only |m(0, 0)| > 0.05 decides.
    for (;;) {
        Eigen::MatrixXd m = randomMatrix(rng, n, n);
        const Eigen::VectorXd sv = Eigen::JacobiSVD<Eigen::MatrixXd>(m).singularValues();
        if (sv(n - 1) > 0.05 && sv(0) / sv(n - 1) < 100.0) return m;
    }
}

}  // namespace

TEST(MatrixRecords, CreateCopyCloneAndShapes) {
    // Negative sizes are refused. 1 << 20 rows by 1 << 20 columns is 2^40 elements, more than an
    // int can hold, and is refused too. Destroying null succeeds with 0.
    EXPECT_EQ(arMatrixCreate(-1, 3), nullptr);
    EXPECT_EQ(arVectorCreate(-1), nullptr);
    EXPECT_EQ(arMatrixCreate(1 << 20, 1 << 20), nullptr) << "far too many elements";
    EXPECT_EQ(arMatrixDestroy(nullptr), 0);

    std::mt19937 rng(11);
    const Eigen::MatrixXd source = randomMatrix(rng, 3, 4);
    MatrixPtr src = toMatrix(source);
    ASSERT_EQ(src->rows, 3);
    ASSERT_EQ(src->cols, 4);
    MatrixPtr clone(arMatrixClone(src.get()));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->data, src->data);
    EXPECT_TRUE(nearlyEqual(toEigen(*clone), source, 0.0));

    MatrixPtr dest = filledMatrix(3, 4, 7.0);
    EXPECT_EQ(arMatrixCopy(dest.get(), src.get()), 0);
    EXPECT_TRUE(nearlyEqual(toEigen(*dest), source, 0.0));
    // Copy checks shape, not element count: 4 x 3 holds the same twelve elements as 3 x 4 and is
    // still refused. The 7.0 left in data[0] shows the refusal comes before any write there.
    for (auto [rows, cols] : {std::pair{4, 3}, std::pair{3, 3}, std::pair{2, 4}}) {
        MatrixPtr wrong = filledMatrix(rows, cols, 7.0);
        EXPECT_EQ(arMatrixCopy(wrong.get(), src.get()), -1) << rows << "x" << cols;
        EXPECT_EQ(wrong->data[0], 7.0);
    }
}

TEST(MatrixProduct, MatchesEigenAndRefusesMismatchedShapes) {
    std::mt19937 rng(12);
    const Eigen::MatrixXd a = randomMatrix(rng, 3, 5), b = randomMatrix(rng, 5, 2);
    MatrixPtr ma = toMatrix(a), mb = toMatrix(b);
    MatrixPtr dest = filledMatrix(3, 2, NAN);
    ASSERT_EQ(arMatrixProduct(dest.get(), ma.get(), mb.get()), 0);
    EXPECT_TRUE(nearlyEqual(toEigen(*dest), a * b, 1e-14));

    struct Case {
        int aRows, aCols, bRows, bCols, destRows, destCols;
    };
    // Each case breaks one rule. a's columns must equal b's rows, and dest must be a's rows by b's
    // columns. The transposed 2 x 3 dest has the same six elements as 3 x 2, so shape is what is
    // checked.
    const Case cases[] = {
        {3, 5, 4, 2, 3, 2},  // inner sizes differ
        {3, 5, 5, 2, 2, 3},  // dest transposed
        {3, 5, 5, 2, 3, 3},  // dest too wide
    };
    for (const auto& c : cases) {
        MatrixPtr x = filledMatrix(c.aRows, c.aCols, 1.0), y = filledMatrix(c.bRows, c.bCols, 1.0);
        MatrixPtr out = filledMatrix(c.destRows, c.destCols, -5.0);
        EXPECT_EQ(arMatrixProduct(out.get(), x.get(), y.get()), -1);
        EXPECT_EQ(out->data[0], -5.0);
    }
}

TEST(MatrixVectorDot, SumsProductsAndAssertsOnMismatchedLengths) {
    double xs[] = {1.0, -2.0, 0.5}, ys[] = {4.0, 3.0, 8.0};
    DVector x{xs, 3}, y{ys, 3};
    // 1 * 4 - 2 * 3 + 0.5 * 8 = 4 - 6 + 4 = 2, which is exact in binary floating point, so no
    // tolerance is needed.
    EXPECT_EQ(arVectorDot(&x, &y), 2.0);
    DVector shorter{ys, 2};
    // Release builds read only the shorter length; debug builds stop.
    EXPECT_DEBUG_DEATH(arVectorDot(&x, &shorter), "length");
}

TEST(MatrixInvert, InvertsWellConditionedMatricesLikeEigen) {
    std::mt19937 rng(2024);
    int swaps = 0;
    for (int n = 1; n <= 8; ++n) {
        for (int trial = 0; trial < 60; ++trial) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " trial " << trial);
            const Eigen::MatrixXd a = wellConditioned(rng, n);
            MatrixPtr m = toMatrix(a);
            ASSERT_EQ(arMatrixInvertInPlace(m.get()), 0);
            const Eigen::MatrixXd expected = a.inverse();
            // The tolerance grows with the inverse's largest element: an inverse with entries near
            // 50 allows 1e-12 * 51 = 5.1e-11.
            ASSERT_TRUE(
                nearlyEqual(toEigen(*m), expected, 1e-12 * (1.0 + expected.cwiseAbs().maxCoeff())));
            // Count the cases whose first pivot is not row 0, so the row
            // exchanges and the column unscrambling are known to be exercised.
            Eigen::Index largest;
            // largest is the row of the biggest |a(i, 0)|. For n = 1 it is always 0, so only sizes
            // 2 and up can add to swaps.
            a.col(0).cwiseAbs().maxCoeff(&largest);
            swaps += largest != 0;
        }
    }
    // Of the 8 * 60 = 480 inversions, more than 300 must start with a pivot below row 0.
    EXPECT_GT(swaps, 300);
}

TEST(MatrixInvert, PivotsAndSingularCases) {
    struct Case {
        const char* name;
        int n;
        std::vector<double> elements;
        int result;
        std::vector<double> after;  // the inverse, or where a failed elimination stopped
    };
    // A pivot passes only when its magnitude is above 1e-10. Exactly 1e-10 or -1e-10 fails,
    // 1.0000001e-10 of either sign passes, and an all-zero first column fails.
    const Case cases[] = {
        {"exchange pivots on row 1", 2, {0, 1, 1, 0}, 0, {0, 1, 1, 0}},
        {"first column zero", 2, {0, 1, 0, 2}, -1, {}},
        {"second pivot exactly 1e-10", 2, {1, 0, 0, 1e-10}, -1, {}},
        {"second pivot just above", 2, {1, 0, 0, 1.0000001e-10}, 0, {1, 0, 0, 1 / 1.0000001e-10}},
        {"first pivot exactly 1e-10", 2, {1e-10, 0, 0, 1}, -1, {}},
        {"negative pivot above", 2, {-1.0000001e-10, 0, 0, 1}, 0, {-1 / 1.0000001e-10, 0, 0, 1}},
        {"rank one", 2, {1, 2, 2, 4}, -1, {}},
        // Equal pivot candidates: the first row wins, and the failed second
        // step leaves the first step's work in place.
        {"tie, then singular", 2, {1, 2, -1, -2}, -1, {2, 1, 0, 1}},
        {"rank two of three", 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, {}},
        {"1x1", 1, {4}, 0, {0.25}},
        {"1x1 zero is singular too", 1, {0}, -1, {}},
        {"1x1 at the threshold", 1, {-1e-10}, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // work is a mutable copy of the case's elements, and m only borrows its storage, so each
        // case starts afresh and nothing needs destroying.
        std::vector<double> work = c.elements;
        DMatrix m{work.data(), c.n, c.n};
        ASSERT_EQ(arMatrixInvertInPlace(&m), c.result);
        // An empty after checks only the result. The others compare exactly, so 1 / pivot on a
        // diagonal must match to the bit.
        if (!c.after.empty()) {
            EXPECT_EQ(work, c.after);
        }
    }
}

TEST(MatrixInvert, RefusesEmptyNonSquareAndOversizedBlocksUntouched) {
    MatrixPtr empty = filledMatrix(0, 0, 0.0);
    EXPECT_EQ(arMatrixInvertInPlace(empty.get()), -1);

    // Inverting a 3 x 2 matrix as 3 x 3 would run past its six elements.
    MatrixPtr tall = filledMatrix(3, 2, 1.0);
    EXPECT_EQ(arMatrixInvertInPlace(tall.get()), -1);
    EXPECT_TRUE(nearlyEqual(toEigen(*tall), Eigen::MatrixXd::Ones(3, 2), 0.0));

    std::mt19937 rng(50);
    // Adding kMaxInvertRows times the identity makes each diagonal entry dominate its row, so the
    // largest permitted size is invertible.
    const Eigen::MatrixXd a50 =
        randomMatrix(rng, kMaxInvertRows, kMaxInvertRows) +
        kMaxInvertRows * Eigen::MatrixXd::Identity(kMaxInvertRows, kMaxInvertRows);
    MatrixPtr m50 = toMatrix(a50);
    ASSERT_EQ(arMatrixInvertInPlace(m50.get()), 0);
    EXPECT_TRUE(nearlyEqual(toEigen(*m50), a50.inverse(), 1e-14));

    const int n51 = kMaxInvertRows + 1;
    const Eigen::MatrixXd a51 = Eigen::MatrixXd::Identity(n51, n51) * 2.0;
    MatrixPtr m51 = toMatrix(a51);
    // One row past the limit, even twice the identity is refused, both in place and as a block.
    // The data stays bit-identical, and a negative size also gives null.
    EXPECT_EQ(arMatrixInvertInPlace(m51.get()), -1);
    EXPECT_EQ(arMatrixInvertBlock(m51->data, n51, n51), nullptr);
    EXPECT_TRUE(nearlyEqual(toEigen(*m51), a51, 0.0));
    EXPECT_EQ(arMatrixInvertBlock(m51->data, -1, n51), nullptr);
}

TEST(MatrixInvert, BlockUsesTheRowStrideAndLeavesTheRestAlone) {
    std::mt19937 rng(7);
    const Eigen::MatrixXd block = wellConditioned(rng, 3);
    Eigen::MatrixXd whole = randomMatrix(rng, 4, 5);
    whole.block(1, 2, 3, 3) = block;
    MatrixPtr m = toMatrix(whole);
    // The block's top-left element is row 1, column 2 of the 5-wide matrix, index 1 * 5 + 2 = 7.
    // The stride of 5 steps from one block row to the next.
    double* start = &m->data[1 * 5 + 2];
    ASSERT_EQ(arMatrixInvertBlock(start, 3, 5), start);
    Eigen::MatrixXd expected = whole;
    expected.block(1, 2, 3, 3) = block.inverse();
    EXPECT_TRUE(nearlyEqual(toEigen(*m), expected, 1e-12));
}
