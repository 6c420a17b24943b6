// Inverse and composition of rigid transforms.
#include <gtest/gtest.h>

#include <cmath>

#include "morun/matrix.h"
#include "tests/pose/matrix_support.h"

namespace {

using namespace matrixtest;

// Copies an Eigen rotation into the left 3x3 block and the translation into column 3, the layout
// every Transform3x4 here uses.
Transform3x4 fromEigen(const Eigen::Matrix3d& r, const Eigen::Vector3d& t) {
    Transform3x4 out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out[i][j] = r(i, j);
        out[i][3] = t(i);
    }
    return out;
}

// Starts from the identity so the added bottom row is (0, 0, 0, 1); that lets Eigen's products and
// inverse stand in as the reference for the 3x4 routines.
Eigen::Matrix4d homogeneous(const Transform3x4& t) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) m(i, j) = t[i][j];
    return m;
}

// A marker pose: random rotation, translation within half a metre of the camera.
Transform3x4 randomPose(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Normalising four uniform components gives a unit quaternion, so toRotationMatrix yields an
    // orthonormal rotation and the pose is rigid; z = 500 + 400u keeps the origin between 100 and
    // 900 mm in front of the camera.
    const Eigen::Quaterniond q = Eigen::Quaterniond(u(rng), u(rng), u(rng), u(rng)).normalized();
    return fromEigen(q.toRotationMatrix(),
                     Eigen::Vector3d(300 * u(rng), 300 * u(rng), 500 + 400 * u(rng)));
}

const Transform3x4 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

// Compares the homogeneous forms, whose fixed bottom rows always agree, so only the 3x4 entries
// decide; the tests pass 0.0 where results must match exactly.
testing::AssertionResult nearlyEqual(const Transform3x4& a, const Transform3x4& b,
                                     double tolerance) {
    return matrixtest::nearlyEqual(Eigen::MatrixXd(homogeneous(a)), Eigen::MatrixXd(homogeneous(b)),
                                   tolerance);
}

}  // namespace

TEST(TransformInverse, RigidTransformsMatchTheClosedForm) {
    std::mt19937 rng(10);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const Transform3x4 pose = randomPose(rng);
        const Eigen::Matrix4d h = homogeneous(pose);
        const Eigen::Matrix3d r = h.topLeftCorner<3, 3>();
        const Eigen::Vector3d t = h.topRightCorner<3, 1>();
        Transform3x4 inverse;
        ASSERT_EQ(arTransformInverse(pose, &inverse), 0);
        // For a rigid [R | t] the inverse is [R^T | -R^T t], so the general routine must agree
        // with that closed form to 1e-12.
        ASSERT_TRUE(nearlyEqual(inverse, fromEigen(r.transpose(), -r.transpose() * t), 1e-12));

        Transform3x4 product;
        ASSERT_EQ(arTransformMultiply(pose, inverse, &product), 0);
        // The product must be the identity in both orders, which checks rotation and translation
        // together.
        EXPECT_TRUE(nearlyEqual(product, kIdentity, 1e-12));
        ASSERT_EQ(arTransformMultiply(inverse, pose, &product), 0);
        EXPECT_TRUE(nearlyEqual(product, kIdentity, 1e-12));

        Transform3x4 inPlace = pose;
        // Source and destination are the same object here, and the result must still equal the
        // separate output exactly.
        ASSERT_EQ(arTransformInverse(inPlace, &inPlace), 0);
        EXPECT_TRUE(nearlyEqual(inPlace, inverse, 0.0));
    }
}

TEST(TransformInverse, KnownCases) {
    Transform3x4 out;
    ASSERT_EQ(arTransformInverse(kIdentity, &out), 0);
    EXPECT_TRUE(nearlyEqual(out, kIdentity, 0.0));

    // [Rz(90) | (10, 0, 0)]^-1 = [Rz(-90) | (0, 10, 0)].
    const Transform3x4 turn = {{{0, -1, 0, 10}, {1, 0, 0, 0}, {0, 0, 1, 0}}};
    // Traced: R^T is Rz(-90), R^T (10, 0, 0) = (0, -10, 0), and its negation gives the translation
    // (0, 10, 0).
    ASSERT_EQ(arTransformInverse(turn, &out), 0);
    EXPECT_TRUE(nearlyEqual(out, {{{0, 1, 0, 0}, {-1, 0, 0, 10}, {0, 0, 1, 0}}}, 1e-15));

    // Not rigid: the general elimination inverts scale and shear as well.
    std::mt19937 rng(13);
    // Adding 2I makes the 3x3 block non-orthonormal, so the transpose form would be wrong and only
    // a true inverse matches Eigen's.
    const Eigen::Matrix3d affine = randomMatrix(rng, 3, 3) + 2.0 * Eigen::Matrix3d::Identity();
    const Transform3x4 general = fromEigen(affine, Eigen::Vector3d(4, -7, 120));
    ASSERT_EQ(arTransformInverse(general, &out), 0);
    const Eigen::Matrix4d expected = homogeneous(general).inverse();
    EXPECT_TRUE(matrixtest::nearlyEqual(Eigen::MatrixXd(homogeneous(out)), expected, 1e-12));
}

TEST(TransformInverse, SingularSourceFailsAndLeavesTheDestination) {
    const Transform3x4 flat = {{{1, 0, 0, 5}, {0, 1, 0, 6}, {0, 0, 0, 7}}};  // squashes z
    const Transform3x4 zero{};
    // A rank-deficient transform and the all-zero one must both return -1 without writing the
    // destination, whether it is separate or the source itself.
    for (const Transform3x4* source : {&flat, &zero}) {
        Transform3x4 out = kIdentity;
        EXPECT_EQ(arTransformInverse(*source, &out), -1);
        EXPECT_TRUE(nearlyEqual(out, kIdentity, 0.0));
        Transform3x4 inPlace = *source;
        EXPECT_EQ(arTransformInverse(inPlace, &inPlace), -1);
        EXPECT_TRUE(nearlyEqual(inPlace, *source, 0.0));
    }
}

TEST(TransformMultiply, AppliesTheRightOperandFirst) {
    std::mt19937 rng(14);
    std::uniform_real_distribution<double> u(-100.0, 100.0);
    for (int trial = 0; trial < 50; ++trial) {
        const Transform3x4 a = randomPose(rng), b = randomPose(rng);
        Transform3x4 ab;
        ASSERT_EQ(arTransformMultiply(a, b, &ab), 0);
        // A random point with w = 1 checks that ab maps it as b first, then a.
        const Eigen::Vector4d p(u(rng), u(rng), u(rng), 1.0);
        EXPECT_TRUE(matrixtest::nearlyEqual(homogeneous(ab) * p,
                                            homogeneous(a) * (homogeneous(b) * p), 1e-9));
        // The product is built before it is stored, so out may be an input.
        Transform3x4 left = a, right = b;
        // Each call aliases the output with one operand; only the stored results are compared.
        arTransformMultiply(left, b, &left);
        arTransformMultiply(a, right, &right);
        EXPECT_TRUE(nearlyEqual(left, ab, 0.0));
        EXPECT_TRUE(nearlyEqual(right, ab, 0.0));
    }
}

TEST(TransformMultiply, SecondMarkerInTheFirstMarkersFrame) {
    // Both markers face the camera 500 mm away, the second 100 mm to the right:
    // in the first marker's frame it lies 100 mm along x.
    const Transform3x4 first = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 500}}};
    const Transform3x4 second = {{{1, 0, 0, 100}, {0, 1, 0, 0}, {0, 0, 1, 500}}};
    Transform3x4 inverse, relative;
    // The inverse of first is [I | (0, 0, -500)]; composing it with second gives translation (100,
    // 0, 500 - 500) = (100, 0, 0).
    ASSERT_EQ(arTransformInverse(first, &inverse), 0);
    ASSERT_EQ(arTransformMultiply(inverse, second, &relative), 0);
    EXPECT_TRUE(nearlyEqual(relative, {{{1, 0, 0, 100}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, 1e-12));
}
