// The initial rotation from a marker's edges and the angle parameterisation.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>

#include "morun/pose.h"
#include "tests/pose/pose_support.h"

namespace {

using namespace posetest;

Rotation3x3 fromEigen(const Eigen::Matrix3d& m) {
    Rotation3x3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = m(i, j);
    return r;
}

double maxDifference(const Rotation3x3& a, const Rotation3x3& b) {
    double d = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d = std::max(d, std::fabs(a[i][j] - b[i][j]));
    return d;
}

Eigen::Vector3d toEigen(const PoseVec3& v) {
    return {v[0], v[1], v[2]};
}

testing::AssertionResult orthonormal(const Rotation3x3& r) {
    Eigen::Matrix3d m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = r[i][j];
    const double off = (m.transpose() * m - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
    if (off < 1e-6 && m.determinant() > 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not a rotation:\n" << m;
}

// Poses a camera sees a marker in: distance, spin, tilt and where in the view.
struct PoseCase {
    double spinDeg, tiltDeg, tiltAxisDeg;
    PoseVec3 centre;
};
constexpr PoseCase kPoses[] = {
    {0, 0, 0, {0, 0, 500}},           {30, 0, 0, {-60, 40, 400}},      {0, 45, 0, {0, 0, 600}},
    {17, 60, 120, {80, -50, 700}},    {200, 35, 250, {-120, 90, 900}}, {95, 20, 10, {40, 30, 250}},
    {300, 55, 300, {150, 100, 1000}}, {45, 10, 90, {-30, -20, 350}},
};

}  // namespace

TEST(RotationAngles, KnownRotations) {
    double a, b, c;
    Rotation3x3 identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    ASSERT_EQ(arRotationToAngles(&identity, &a, &b, &c), 0);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(c, 0.0);

    // Looking straight along z: the whole turn goes to c.
    Rotation3x3 rz = fromEigen(Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitZ()).matrix());
    ASSERT_EQ(arRotationToAngles(&rz, &a, &b, &c), 0);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 0.0);
    EXPECT_NEAR(c, 0.7, 1e-15);

    // A cosine rounded past 1 is clamped in the caller's matrix.
    Rotation3x3 overshoot = identity;
    overshoot[2][2] = 1.0000001;
    ASSERT_EQ(arRotationToAngles(&overshoot, &a, &b, &c), 0);
    EXPECT_EQ(overshoot[2][2], 1.0);
    EXPECT_EQ(b, 0.0);
    Rotation3x3 undershoot = {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1.0000001}}};
    ASSERT_EQ(arRotationToAngles(&undershoot, &a, &b, &c), 0);
    EXPECT_EQ(undershoot[2][2], -1.0);
}

TEST(RotationAngles, FromAnglesIsRzRyRz) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    for (int trial = 0; trial < 200; ++trial) {
        const double a = angle(rng), b = angle(rng), c = angle(rng);
        SCOPED_TRACE(testing::Message() << a << " " << b << " " << c);
        const Eigen::Matrix3d expected = (Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()) *
                                          Eigen::AngleAxisd(b, Eigen::Vector3d::UnitY()) *
                                          Eigen::AngleAxisd(c - a, Eigen::Vector3d::UnitZ()))
                                             .matrix();
        Rotation3x3 r;
        ASSERT_EQ(arRotationFromAngles(a, b, c, &r), 0);
        EXPECT_LT(maxDifference(r, fromEigen(expected)), 1e-14);
    }
}

// Away from b = 0 and pi the angles are unique: angles -> rotation -> angles
// and rotation -> angles -> rotation both come back.
TEST(RotationAngles, RoundTripAwayFromThePoles) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI), tilt(0.01, M_PI - 0.01);
    for (int trial = 0; trial < 500; ++trial) {
        const double a = angle(rng), b = tilt(rng), c = angle(rng);
        SCOPED_TRACE(testing::Message() << a << " " << b << " " << c);
        Rotation3x3 r;
        arRotationFromAngles(a, b, c, &r);
        const Rotation3x3 original = r;
        double a2, b2, c2;
        ASSERT_EQ(arRotationToAngles(&r, &a2, &b2, &c2), 0);
        // The angles come from acos, whose rounding grows near 0 and pi.
        EXPECT_NEAR(a2, a, 1e-9);
        EXPECT_NEAR(b2, b, 1e-9);
        EXPECT_NEAR(c2, c, 1e-9);
        EXPECT_EQ(r, original);
        Rotation3x3 back;
        arRotationFromAngles(a2, b2, c2, &back);
        EXPECT_LT(maxDifference(back, original), 1e-9);
    }
}

// Each axis turns inside the plane of the two, by the same angle, so the
// result is the pair at 45 degrees either side of their bisector.
TEST(AxesMakePerpendicular, TurnsBothAxesEquallyInTheirPlane) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0), between(20.0, 160.0);
    for (int trial = 0; trial < 500; ++trial) {
        const Eigen::Vector3d first = Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized();
        const Eigen::Vector3d normal =
            first.cross(Eigen::Vector3d(u(rng), u(rng), u(rng))).normalized();
        const double angle = between(rng) * M_PI / 180.0;
        const Eigen::Vector3d second = Eigen::AngleAxisd(angle, normal) * first;
        SCOPED_TRACE(testing::Message() << "trial " << trial << " angle " << angle);

        PoseVec3 u1 = {first(0), first(1), first(2)}, u2 = {second(0), second(1), second(2)};
        ASSERT_EQ(arAxesMakePerpendicular(&u1, &u2), 0);
        const Eigen::Vector3d bisector = (first + second).normalized();
        const Eigen::Vector3d across = (first - second).normalized();
        EXPECT_LT((toEigen(u1) - (bisector + across) / std::sqrt(2.0)).norm(), 1e-6);
        EXPECT_LT((toEigen(u2) - (bisector - across) / std::sqrt(2.0)).norm(), 1e-6);
    }
}

// Perpendicular axes need no turn. Rounding often makes the discriminant of
// the turn slightly negative here, and with one axis in the image plane the
// elimination divides by a difference of about 1e-17: neither may fail the
// rotation or turn it into noise.
TEST(AxesMakePerpendicular, PerpendicularAxesStayAsTheyAre) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        Eigen::Vector3d first(u(rng), u(rng), trial % 2 ? 0.0 : u(rng));
        first.normalize();
        const Eigen::Vector3d second =
            first.cross(Eigen::Vector3d(u(rng), u(rng), u(rng))).normalized();
        PoseVec3 u1 = {first(0), first(1), first(2)}, u2 = {second(0), second(1), second(2)};
        ASSERT_EQ(arAxesMakePerpendicular(&u1, &u2), 0);
        EXPECT_LT((toEigen(u1) - first).norm(), 1e-5);
        EXPECT_LT((toEigen(u2) - second).norm(), 1e-5);
    }
}

TEST(AxesMakePerpendicular, EdgeCases) {
    // Already perpendicular: nothing to turn.
    PoseVec3 x = {1, 0, 0}, y = {0, 1, 0};
    ASSERT_EQ(arAxesMakePerpendicular(&x, &y), 0);
    EXPECT_NEAR(x[0], 1.0, 1e-15);
    EXPECT_NEAR(y[1], 1.0, 1e-15);
    EXPECT_EQ(std::fabs(x[1]) + std::fabs(x[2]) + std::fabs(y[0]) + std::fabs(y[2]), 0.0);

    // Parallel axes span no plane: refused, both untouched.
    const PoseVec3 kCases[][2] = {{{0, 0.6, 0.8}, {0, 0.6, 0.8}}, {{1, 0, 0}, {-1, 0, 0}}};
    for (const auto& c : kCases) {
        PoseVec3 u1 = c[0], u2 = c[1];
        EXPECT_EQ(arAxesMakePerpendicular(&u1, &u2), -1);
        EXPECT_EQ(u1, c[0]);
        EXPECT_EQ(u2, c[1]);
    }
}

TEST(EdgeDirectionOrient, SignFollowsTheEdgeInTheImage) {
    const Matrix3x4 p = testCamera().projection;
    struct Case {
        const char* name;
        PosePoint2 start, end;
        PoseVec3 direction, expected;
    };
    const Case cases[] = {
        {"along the edge", {300, 200}, {400, 200}, {1, 0, 0}, {1, 0, 0}},
        {"against the edge", {300, 200}, {400, 200}, {-0.6, 0, 0.8}, {0.6, 0, -0.8}},
        {"against a downward edge", {300, 200}, {300, 260}, {0, -1, 0}, {0, 1, 0}},
        // Moving along y changes only the image y of a horizontal edge: the
        // dot product is exactly 0 and the sign stays as it was.
        {"square to the edge", {300, 200}, {400, 200}, {0, -1, 0}, {0, -1, 0}},
        {"square to the edge, other sign", {300, 200}, {400, 200}, {0, 1, 0}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PoseVec3 v = c.direction;
        ASSERT_EQ(arEdgeDirectionOrient(&v, c.start, c.end, p), 0);
        EXPECT_EQ(v, c.expected);
    }

    // A point that projects with a zero depth term: -1, direction untouched.
    const Matrix3x4 flat = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 10, 0}}};
    PoseVec3 towards = {0, 0, -1};
    EXPECT_EQ(arEdgeDirectionOrient(&towards, {3, 4}, {5, 4}, flat), -1);
    EXPECT_EQ(towards, (PoseVec3{0, 0, -1}));
}

// Exact corners of markers at known poses, in every direction and with the
// lines' signs at random: the vanishing points give the true axes.
TEST(RotationFromEdges, RecoversTheRotationOfAnExactMarker) {
    const Matrix3x4 p = testCamera().projection;
    std::mt19937 rng(6);
    for (const auto& pose : kPoses) {
        const Transform3x4 truth =
            markerPose(pose.spinDeg, pose.tiltDeg, pose.tiltAxisDeg, pose.centre);
        for (int direction = 0; direction < 4; ++direction) {
            SCOPED_TRACE(testing::Message() << "spin " << pose.spinDeg << " tilt " << pose.tiltDeg
                                            << " direction " << direction);
            const DetectedMarker m = detectedMarker(idealCorners(p, truth), direction, &rng);
            Rotation3x3 r;
            ASSERT_EQ(arRotationFromEdges(m, p, &r), 0);
            EXPECT_LT(maxDifference(r, rotationOf(truth)), 1e-4);
            EXPECT_TRUE(orthonormal(r));
        }
    }
}

// Seen face-on with its edges along the pixel axes, opposite edges are exactly
// parallel: both vanishing points lie at infinity and need no special case.
TEST(RotationFromEdges, FaceOnMarkerHasItsAxesInTheImagePlane) {
    const Matrix3x4 p = testCamera().projection;
    const std::array<PosePoint2, 4> picture = {{{280, 200}, {360, 200}, {360, 280}, {280, 280}}};
    for (int direction = 0; direction < 4; ++direction) {
        SCOPED_TRACE(direction);
        const DetectedMarker m = detectedMarker(picture, direction);
        Rotation3x3 r;
        ASSERT_EQ(arRotationFromEdges(m, p, &r), 0);
        // Picture right is camera x, picture top is camera -y, the face looks back.
        const Rotation3x3 facing = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
        EXPECT_LT(maxDifference(r, facing), 1e-15);
    }
}

// The direction only renumbers the corners: the same physical marker with its
// corner and edge lists turned to match gives the same rotation to the bit.
TEST(RotationFromEdges, DirectionOnlyRelabelsCorners) {
    const Matrix3x4 p = testCamera().projection;
    for (const auto& pose : kPoses) {
        const Transform3x4 truth =
            markerPose(pose.spinDeg, pose.tiltDeg, pose.tiltAxisDeg, pose.centre);
        // Some corner noise, so that nothing comes out exact by accident.
        std::array<PosePoint2, 4> picture = idealCorners(p, truth);
        picture[1][0] += 0.7;
        picture[3][1] -= 0.4;
        Rotation3x3 first;
        ASSERT_EQ(arRotationFromEdges(detectedMarker(picture, 0), p, &first), 0);
        for (int direction = 1; direction < 4; ++direction) {
            SCOPED_TRACE(testing::Message()
                         << "spin " << pose.spinDeg << " direction " << direction);
            Rotation3x3 r;
            ASSERT_EQ(arRotationFromEdges(detectedMarker(picture, direction), p, &r), 0);
            EXPECT_EQ(r, first);
        }
    }
}

TEST(RotationFromEdges, DegenerateEdgesFailWithoutTouchingTheOutput) {
    const Matrix3x4 p = testCamera().projection;
    const DetectedMarker good =
        detectedMarker(idealCorners(p, markerPose(20, 30, 40, {0, 0, 500})), 2);
    struct Case {
        const char* name;
        DetectedMarker marker;
    };
    Case cases[] = {{"opposite edges on one line", good}, {"NaN edge", good}};
    cases[0].marker.edgeLine[3] = cases[0].marker.edgeLine[1];
    cases[1].marker.edgeLine[0][2] = std::nan("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rotation3x3 r;
        for (auto& row : r) row.fill(7.0);
        EXPECT_EQ(arRotationFromEdges(c.marker, p, &r), -1);
        for (const auto& row : r)
            for (double v : row) EXPECT_EQ(v, 7.0);
    }
}
