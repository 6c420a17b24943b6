// The GL camera: the calibration as an OpenGL projection and marker transforms
// as modelview matrices.
#include <cmath>

#include "morun/argl.h"
#include "morun/console.h"

double arVectorNorm3(double a, double b, double c) {
    return std::sqrt(a * a + b * b + c * c);
}

double arVectorDot3(double a1, double a2, double a3, double b1, double b2, double b3) {
    return a1 * b1 + a2 * b2 + a3 * b3;
}

// Gram-Schmidt from the bottom row up: the third row fixes the optical axis,
// the second row's remainder the image y axis, the first row's the x axis.
int arCameraDecompose(const Matrix3x4& source, Matrix3x4* intrinsic, Matrix3x4* rigid) {
    Matrix3x4 a = source;
    if (source[2][3] < 0.0) {
        for (auto& row : a) {
            for (double& value : row) value = -value;
        }
    }
    Matrix3x4& k = *intrinsic;
    Matrix3x4& e = *rigid;
    k = Matrix3x4{};

    k[2][2] = arVectorNorm3(a[2][0], a[2][1], a[2][2]);
    for (int c = 0; c < 3; ++c) e[2][c] = a[2][c] / k[2][2];
    e[2][3] = a[2][3] / k[2][2];

    k[1][2] = arVectorDot3(e[2][0], e[2][1], e[2][2], a[1][0], a[1][1], a[1][2]);
    double v[3];
    for (int c = 0; c < 3; ++c) v[c] = a[1][c] - k[1][2] * e[2][c];
    k[1][1] = arVectorNorm3(v[0], v[1], v[2]);
    for (int c = 0; c < 3; ++c) e[1][c] = v[c] / k[1][1];

    k[0][2] = arVectorDot3(e[2][0], e[2][1], e[2][2], a[0][0], a[0][1], a[0][2]);
    k[0][1] = arVectorDot3(e[1][0], e[1][1], e[1][2], a[0][0], a[0][1], a[0][2]);
    double w[3];
    for (int c = 0; c < 3; ++c) w[c] = a[0][c] - k[0][1] * e[1][c] - k[0][2] * e[2][c];
    k[0][0] = arVectorNorm3(w[0], w[1], w[2]);
    for (int c = 0; c < 3; ++c) e[0][c] = w[c] / k[0][0];

    e[1][3] = (a[1][3] - k[1][2] * e[2][3]) / k[1][1];
    e[0][3] = (a[0][3] - k[0][1] * e[1][3] - k[0][2] * e[2][3]) / k[0][0];

    const double scale = k[2][2];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) k[r][c] /= scale;
    }
    return 0;
}

void arglProjectionMatrix(const CameraParam& param, double nearMm, double farMm,
                          double projection[16]) {
    Matrix3x4 k, e;
    if (arCameraDecompose(param.projection, &k, &e) < 0) {
        consolePrintf("arglProjectionMatrix(): arCameraDecompose() indicated parameter error.\n");
        return;
    }
    // Image rows run downwards, OpenGL's window y upwards.
    const int lastRow = param.height - 1;
    const int lastColumn = param.width - 1;
    for (int c = 0; c < 4; ++c) k[1][c] = lastRow * k[2][c] - k[1][c];

    double p[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) p[r][c] = k[r][c] / k[2][2];
    }
    const double w1 = lastColumn, h1 = lastRow;
    const double q[4][4] = {
        {2.0 * p[0][0] / w1, 2.0 * p[0][1] / w1, -(2.0 * p[0][2] / w1 - 1.0), 0.0},
        {0.0, -(2.0 * p[1][1] / h1), -(2.0 * p[1][2] / h1 - 1.0), 0.0},
        {0.0, 0.0, (farMm + nearMm) / (nearMm - farMm), 2.0 * farMm * nearMm / (nearMm - farMm)},
        {0.0, 0.0, -1.0, 0.0},
    };
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            projection[r + 4 * c] = q[r][0] * e[0][c] + q[r][1] * e[1][c] + q[r][2] * e[2][c];
        }
        projection[r + 12] = q[r][0] * e[0][3] + q[r][1] * e[1][3] + q[r][2] * e[2][3] + q[r][3];
    }
}

void arglMarkerViewMatrix(const Transform3x4& transform, double modelview[16], double scale) {
    // The 180 degree turn about x from the camera frame (y down, z forward) to
    // OpenGL's eye frame (y up, z backward).
    for (int c = 0; c < 4; ++c) {
        modelview[4 * c + 0] = transform[0][c];
        modelview[4 * c + 1] = -transform[1][c];
        modelview[4 * c + 2] = -transform[2][c];
    }
    modelview[3] = modelview[7] = modelview[11] = 0.0;
    modelview[15] = 1.0;
    if (scale != 0.0) {
        modelview[12] *= scale;
        modelview[13] *= scale;
        modelview[14] *= scale;
    }
}
