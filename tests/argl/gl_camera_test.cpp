// The GL camera as arithmetic: decomposition, projection and view matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "morun/argl.h"

namespace {

// Clip distances for every projection built here; with them the perspective depth terms are
// -(far+near)/(far-near) = -10000.1/9999.9 ≈ -1.00002 and -2·far·near/(far-near) = -2000/9999.9 ≈
// -0.200002, the values the depth-row test expects.
constexpr double kNear = 0.1, kFar = 10000.0;

// Builds an upper-triangular K as a 3x4 with a zero fourth column, so it projects camera-frame
// points without adding any translation of its own.
Matrix3x4 intrinsic(double fx, double skew, double cx, double fy, double cy) {
    return {{{fx, skew, cx, 0.0}, {0.0, fy, cy, 0.0}, {0.0, 0.0, 1.0, 0.0}}};
}

// A rotation about an arbitrary axis (Rodrigues) with a translation.
Transform3x4 rigid(double ax, double ay, double az, double angle, double tx, double ty, double tz) {
    // The axis is normalised first, so it must not be all zero; angle 0 gives the identity
    // rotation, which the tests use as rigid(1, 0, 0, 0.0, 0, 0, 0).
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= n, ay /= n, az /= n;
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    return {{{t * ax * ax + c, t * ax * ay - s * az, t * ax * az + s * ay, tx},
             {t * ax * ay + s * az, t * ay * ay + c, t * ay * az - s * ax, ty},
             {t * ax * az - s * ay, t * ay * az + s * ax, t * az * az + c, tz}}};
}

// Forms scale·K·[R|t]. Only K's first three columns take part, which equals the full product
// because intrinsic() leaves the fourth column zero. A negative scale flips the sign of every
// entry.
Matrix3x4 multiply(const Matrix3x4& k, const Transform3x4& e, double scale) {
    Matrix3x4 out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            for (int i = 0; i < 3; ++i) out[r][c] += scale * k[r][i] * e[i][c];
        }
    }
    return out;
}

// Compares all twelve entries and tags each failure with its row and column.
void expectNear(const Matrix3x4& a, const Matrix3x4& b, double tolerance) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a[r][c], b[r][c], tolerance) << "[" << r << "][" << c << "]";
}

}  // namespace

TEST(GlCamera, DecomposingAPureIntrinsicMatrixGivesItBack) {
    const Matrix3x4 source = intrinsic(701.35, 0.5, 318.62, 699.48, 242.17);
    Matrix3x4 k, e;
    ASSERT_EQ(arCameraDecompose(source, &k, &e), 0);
    expectNear(k, source, 1e-12);
    // The extrinsic part must be the identity rotation with zero translation.
    expectNear(e, rigid(1, 0, 0, 0.0, 0, 0, 0), 1e-15);
}

TEST(GlCamera, DecompositionIgnoresScaleAndSignOfTheSource) {
    const Matrix3x4 k0 = intrinsic(650.0, 1.5, 330.0, 640.0, 250.0);
    const Transform3x4 e0 = rigid(0.3, -1.0, 0.4, 0.7, 25.0, -40.0, 600.0);
    // Each source here has [2][3] = scale·600, because K's third row is 0 0 1 and the
    // translation's z is 600, so none of them is the zero case below.
    for (double scale : {1.0, 2.0, 0.01, -1.0, -3.5}) {
        SCOPED_TRACE(scale);
        Matrix3x4 k, e;
        arCameraDecompose(multiply(k0, e0, scale), &k, &e);
        expectNear(k, k0, 1e-9);
        expectNear(e, e0, 1e-9);
    }
    // With [2][3] = 0 the source is taken as it is: -K keeps its sign in E.
    Matrix3x4 k, e;
    arCameraDecompose(multiply(k0, rigid(1, 0, 0, 0.0, 0, 0, 0), -1.0), &k, &e);
    // e[2][2] = -1 shows the negative sign ended up in E, while the focal lengths in K stay
    // non-negative.
    EXPECT_DOUBLE_EQ(e[2][2], -1.0);
    EXPECT_GE(k[0][0], 0.0);
    EXPECT_GE(k[1][1], 0.0);
}

TEST(GlCamera, ProjectionDepthRowForNearAndFar) {
    CameraParam param;
    param.width = 640;
    param.height = 480;
    param.projection = intrinsic(700.0, 0.0, 320.0, 700.0, 240.0);
    // The matrix is column-major: element (row, col) sits at m[row + 4·col], so these read row 2
    // columns 2 and 3, and row 3 column 2, the -1 that makes clip w equal -z in eye space.
    double m[16];
    arglProjectionMatrix(param, kNear, kFar, m);
    EXPECT_NEAR(m[2 + 4 * 2], -1.00002, 1e-5);
    EXPECT_NEAR(m[2 + 4 * 3], -0.200002, 1e-6);
    EXPECT_EQ(m[3 + 4 * 2], -1.0);
}

TEST(GlCamera, MarkerViewMatrixTurnsTheCameraFrame) {
    const Transform3x4 t = {{{1, 0, 0, 10.0}, {0, 1, 0, -20.0}, {0, 0, 1, 300.0}}};
    struct Case {
        double scale, factor;
    };
    // Translation (10, -20, 300) with identity rotation must come out with y and z negated, as GL
    // looks down -z, and multiplied by factor: scale 0 behaves like 1, scale 2 doubles the
    // translation, and the rotation block is unchanged.
    for (const Case c : {Case{1.0, 1.0}, Case{0.0, 1.0}, Case{2.0, 2.0}}) {
        SCOPED_TRACE(c.scale);
        double m[16];
        arglMarkerViewMatrix(t, m, c.scale);
        const double expected[16] = {1,
                                     0,
                                     0,
                                     0,
                                     0,
                                     -1,
                                     0,
                                     0,
                                     0,
                                     0,
                                     -1,
                                     0,
                                     10.0 * c.factor,
                                     20.0 * c.factor,
                                     -300.0 * c.factor,
                                     1};
        // Exact equality holds because only sign changes and multiplication by 1 or 2 are
        // involved.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], expected[i]) << i;
    }
}

// A marker point through both GL matrices and the viewport lands on the pixel
// where the calibration projects it (ideal coordinates; pixel centres at
// integers, so window x = image x + 0.5 and window y = height - image y - 0.5).
TEST(GlCamera, MarkerPointsLandWhereTheCalibrationProjectsThem) {
    CameraParam param;
    param.width = 640;
    param.height = 480;
    param.projection = intrinsic(701.35, 0.3, 318.62, 699.48, 242.17);
    double projection[16];
    arglProjectionMatrix(param, kNear, kFar, projection);
    // A fixed seed keeps the 50 poses the same from run to run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    double worst = 0.0;
    for (int pose = 0; pose < 50; ++pose) {
        // Marker facing the camera (marker y up = camera -y), tilted up to ~60 degrees.
        const Transform3x4 facing = rigid(1, 0, 0, M_PI, 0, 0, 0);
        // Random axis, angle within ±1 rad, translation up to ±150 in x and ±100 in y, depth 300
        // to 900, so every test point lies well in front of the camera.
        const Transform3x4 tilt =
            rigid(unit(random), unit(random), unit(random), 1.0 * unit(random), 150 * unit(random),
                  100 * unit(random), 600 + 300 * unit(random));
        // t = tilt·facing: the loop multiplies the rotation blocks, and because facing has no
        // translation it leaves column 3 at zero, so tilt's translation is added afterwards.
        Transform3x4 t{};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                for (int i = 0; i < 3; ++i) t[r][c] += tilt[r][i] * facing[i][c];
            }
            t[r][3] += tilt[r][3];
        }
        double view[16];
        arglMarkerViewMatrix(t, view, 1.0);
        for (const auto& p :
             {std::array<double, 3>{-40, 40, 0}, {40, -40, 0}, {0, 0, 0}, {25, 10, 30}}) {
            double eye[4] = {}, clip[4] = {};
            // view is column-major, so row r of view·(x, y, z, 1) uses elements r, r+4, r+8 and
            // r+12.
            for (int r = 0; r < 4; ++r)
                eye[r] = view[r] * p[0] + view[r + 4] * p[1] + view[r + 8] * p[2] + view[r + 12];
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) clip[r] += projection[r + 4 * c] * eye[c];
            }
            // Perspective divide to NDC, NDC [-1, 1] to window pixels, then back half a pixel into
            // image coordinates.
            const double imageX = (clip[0] / clip[3] + 1.0) / 2.0 * param.width - 0.5;
            const double imageY =
                param.height - (clip[1] / clip[3] + 1.0) / 2.0 * param.height - 0.5;

            // Reference path: the same pose t into the camera frame, then K's 3x3 block and a
            // divide by the third coordinate.
            double camera[3];
            for (int r = 0; r < 3; ++r)
                camera[r] = t[r][0] * p[0] + t[r][1] * p[1] + t[r][2] * p[2] + t[r][3];
            double pixel[3] = {};
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) pixel[r] += param.projection[r][c] * camera[c];
            }
            const double error =
                std::hypot(imageX - pixel[0] / pixel[2], imageY - pixel[1] / pixel[2]);
            worst = std::max(worst, error);
        }
    }
    // Under one pixel over all 200 points, four per pose.
    EXPECT_LT(worst, 1.0);
}
