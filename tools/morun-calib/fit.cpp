// The fit of our camera model to checkerboard views: homographies for a
// first guess, then Levenberg-Marquardt over every corner of every view.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "calibrate.h"
#include "least_squares.h"
#include "scene.h"

namespace {

// Parameters: the camera's, then 6 a view (angle-axis rotation, translation mm).
constexpr int kCameraValues = kCalibCameraValues;
constexpr int kPoseValues = 6;

Eigen::Matrix3d rotationFromAngleAxis(const double* w) {
    const Eigen::Vector3d v(w[0], w[1], w[2]);
    const double angle = v.norm();
    if (angle < 1e-300) return Eigen::Matrix3d::Identity();
    return Eigen::AngleAxisd(angle, v / angle).toRotationMatrix();
}

// Board point (x, y, 0) mm through one view's rotation and translation and the
// camera values to an observed pixel; false behind the camera.
bool projectBoardPoint(const double* camera, const Eigen::Matrix3d& rotation, const double* pose,
                       double x, double y, double* u, double* v) {
    const Eigen::Vector3d p =
        rotation.col(0) * x + rotation.col(1) * y + Eigen::Vector3d(pose[3], pose[4], pose[5]);
    if (!(p.z() > 0.0)) return false;
    const double idealX = camera[0] * p.x() / p.z() + camera[2];
    const double idealY = camera[1] * p.y() / p.z() + camera[3];
    const CameraDistortion dist = {camera[4], camera[5], camera[6], 1.0};
    arCameraIdealToObserved(dist, idealX, idealY, u, v);
    return true;
}

struct ReprojectionError {
    using Scalar = double;
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };

    const CalibBoard* board;
    const std::vector<CalibView>* views;
    const std::vector<int>* used;  // the corners of each view measured (indices j x cols + i)

    int inputs() const { return kCameraValues + kPoseValues * static_cast<int>(views->size()); }
    int values() const { return 2 * corners() * static_cast<int>(views->size()); }
    int corners() const { return static_cast<int>(used->size()); }

    // A point behind the camera costs its distance from the frame's corner
    // region instead of a projection: large, finite, so the fit backs away.
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& residuals) const {
        const double* camera = x.data();
        for (size_t k = 0; k < views->size(); ++k) {
            const double* pose = x.data() + kCameraValues + kPoseValues * k;
            const Eigen::Matrix3d rotation = rotationFromAngleAxis(pose);
            const auto& observed = (*views)[k].corners;
            for (int i = 0; i < corners(); ++i) {
                const int c = (*used)[i];
                const double bx = (c % board->cols) * board->squareMm;
                const double by = (c / board->cols) * board->squareMm;
                double u, v;
                const int row = 2 * (static_cast<int>(k) * corners() + i);
                if (projectBoardPoint(camera, rotation, pose, bx, by, &u, &v)) {
                    residuals[row] = u - observed[c][0];
                    residuals[row + 1] = v - observed[c][1];
                } else {
                    residuals[row] = residuals[row + 1] = 1e6;
                }
            }
        }
        return 0;
    }
};

// Board plane (x, y, 1) -> pixel, by the normalised direct linear transform.
Eigen::Matrix3d homography(const CalibBoard& board, const std::vector<CalibPoint>& pixels) {
    const int n = static_cast<int>(pixels.size());
    Eigen::Vector2d meanB(0, 0), meanP(0, 0);
    std::vector<Eigen::Vector2d> b(n), p(n);
    for (int c = 0; c < n; ++c) {
        b[c] =
            Eigen::Vector2d((c % board.cols) * board.squareMm, (c / board.cols) * board.squareMm);
        p[c] = Eigen::Vector2d(pixels[c][0], pixels[c][1]);
        meanB += b[c] / n;
        meanP += p[c] / n;
    }
    double spreadB = 0.0, spreadP = 0.0;
    for (int c = 0; c < n; ++c) {
        spreadB += (b[c] - meanB).norm() / n;
        spreadP += (p[c] - meanP).norm() / n;
    }
    auto normaliser = [](const Eigen::Vector2d& mean, double spread) {
        const double s = std::sqrt(2.0) / spread;
        Eigen::Matrix3d t;
        t << s, 0, -s * mean.x(), 0, s, -s * mean.y(), 0, 0, 1;
        return t;
    };
    const Eigen::Matrix3d tb = normaliser(meanB, spreadB), tp = normaliser(meanP, spreadP);
    Eigen::MatrixXd a(2 * n, 9);
    for (int c = 0; c < n; ++c) {
        const Eigen::Vector3d x = tb * b[c].homogeneous();
        const Eigen::Vector3d y = tp * p[c].homogeneous();
        a.row(2 * c) << x.transpose(), 0, 0, 0, -y.x() * x.transpose();
        a.row(2 * c + 1) << 0, 0, 0, x.transpose(), -y.y() * x.transpose();
    }
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullV);
    const Eigen::VectorXd h = svd.matrixV().col(8);
    Eigen::Matrix3d hn;
    hn << h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8];
    return tp.inverse() * hn * tb;
}

// The focal length from the homographies with the principal point at (cx, cy)
// and square pixels: each gives h1' w h2 = 0 and h1' w h1 = h2' w h2 with
// w = diag(1/f^2, 1/f^2, 1). 0 when the views leave it open (all face-on).
double focalFromHomographies(const std::vector<Eigen::Matrix3d>& hs, double cx, double cy) {
    Eigen::Matrix3d shift;
    shift << 1, 0, -cx, 0, 1, -cy, 0, 0, 1;
    double aa = 0.0, ab = 0.0;
    for (const auto& h0 : hs) {
        Eigen::Matrix3d h = shift * h0;
        h /= h.norm();
        const double a1 = h(0, 0) * h(0, 1) + h(1, 0) * h(1, 1), b1 = h(2, 0) * h(2, 1);
        const double a2 =
            h(0, 0) * h(0, 0) + h(1, 0) * h(1, 0) - h(0, 1) * h(0, 1) - h(1, 1) * h(1, 1);
        const double b2 = h(2, 0) * h(2, 0) - h(2, 1) * h(2, 1);
        aa += a1 * a1 + a2 * a2;
        ab += a1 * b1 + a2 * b2;
    }
    const double inverseSq = aa > 0.0 ? -ab / aa : 0.0;  // 1 / f^2
    return inverseSq > 0.0 ? 1.0 / std::sqrt(inverseSq) : 0.0;
}

// The pose of a view from its homography and the camera matrix k: the
// rotation's first two columns and the translation up to one scale, made a
// rotation by the nearest orthonormal matrix, with the board in front.
void poseFromHomography(const Eigen::Matrix3d& h, const Eigen::Matrix3d& k, double* pose) {
    const Eigen::Matrix3d b = k.inverse() * h;
    double lambda = 1.0 / b.col(0).norm();
    if (b(2, 2) * lambda < 0.0) lambda = -lambda;
    Eigen::Matrix3d r;
    r.col(0) = lambda * b.col(0);
    r.col(1) = lambda * b.col(1);
    r.col(2) = r.col(0).cross(r.col(1));
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(r, Eigen::ComputeFullU | Eigen::ComputeFullV);
    r = svd.matrixU() * svd.matrixV().transpose();
    if (r.determinant() < 0.0) r.col(2) = -r.col(2);
    const Eigen::AngleAxisd aa(r);
    const Eigen::Vector3d w = aa.angle() * aa.axis();
    const Eigen::Vector3d t = lambda * b.col(2);
    for (int i = 0; i < 3; ++i) {
        pose[i] = w[i];
        pose[3 + i] = t[i];
    }
}

double tiltDeg(const double* pose) {
    const double cosTilt = std::fabs(rotationFromAngleAxis(pose)(2, 2));
    return std::acos(std::min(1.0, cosTilt)) * 180.0 / M_PI;
}

std::string format(const char* pattern, double a, double b = 0.0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// Rows and columns of corners the fit takes from each view: of a larger board
// evenly spaced ones, its outermost included. The fit's Jacobian is dense (a
// row per corner coordinate, 6 columns a view), so on a 40 x 40 board with 60
// views every corner made it 1.1 GB and 148 s; 12 x 12 corners a view pin the
// lens as well, and the errors reported are still those of every corner.
constexpr int kMaxFitCornersPerAxis = 12;

std::vector<int> fitCorners(const CalibBoard& board) {
    auto spaced = [](int n) {
        const int m = std::min(n, kMaxFitCornersPerAxis);
        std::vector<int> picked;
        for (int k = 0; k < m; ++k)
            picked.push_back(m == 1 ? 0 : static_cast<int>(std::lround(k * (n - 1.0) / (m - 1))));
        return picked;
    };
    std::vector<int> used;
    for (const int j : spaced(board.rows))
        for (const int i : spaced(board.cols)) used.push_back(j * board.cols + i);
    return used;
}

}  // namespace

CameraParam calibCameraFromValues(const double* values, int width, int height) {
    const double* x = values;
    CameraParam p;
    p.width = width;
    p.height = height;
    p.projection = {{{x[0], 0.0, x[2], 0.0}, {0.0, x[1], x[3], 0.0}, {0.0, 0.0, 1.0, 0.0}}};
    p.distortion = {x[4], x[5], x[6], 1.0};
    return p;
}

bool calibFitViews(const CalibBoard& board, int width, int height,
                   const std::vector<CalibView>& views, CalibFit* fit, std::string* error) {
    const int corners = board.cols * board.rows;
    if (static_cast<int>(views.size()) < kCalibMinViews) {
        *error = "too few views: the board was found in " + std::to_string(views.size()) +
                 ", at least " + std::to_string(kCalibMinViews) + " are needed";
        return false;
    }
    if (static_cast<int>(views.size()) > kCalibMaxViews) {
        *error = "more than " + std::to_string(kCalibMaxViews) + " views";
        return false;
    }
    for (const auto& v : views) {
        if (static_cast<int>(v.corners.size()) != corners) {
            *error = v.name + ": " + std::to_string(v.corners.size()) + " corners, not " +
                     std::to_string(corners);
            return false;
        }
    }
    std::vector<Eigen::Matrix3d> hs;
    for (const auto& v : views) hs.push_back(homography(board, v.corners));
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    double f = focalFromHomographies(hs, cx, cy);
    // Nearly face-on views put the focal length anywhere; the fit below then
    // starts from a common lens and the tilt check says what is wrong.
    if (!(f > 0.05 * width && f < 50.0 * width)) f = width;
    Eigen::Matrix3d k;
    k << f, 0, cx, 0, f, cy, 0, 0, 1;

    Eigen::VectorXd x(kCameraValues + kPoseValues * views.size());
    x.head(kCameraValues) << f, f, cx, cy, cx, cy, 0.0;
    for (size_t v = 0; v < views.size(); ++v)
        poseFromHomography(hs[v], k, x.data() + kCameraValues + kPoseValues * v);

    const std::vector<int> used = fitCorners(board);
    ReprojectionError cost{&board, &views, &used};
    calibLeastSquares(cost, &x);

    CalibFit result;
    double maxTilt = 0.0;
    for (size_t v = 0; v < views.size(); ++v) {
        const double t = tiltDeg(x.data() + kCameraValues + kPoseValues * v);
        result.viewTiltDeg.push_back(t);
        maxTilt = std::max(maxTilt, t);
    }
    if (maxTilt < kCalibMinTiltDeg) {
        *error = "the focal length is not determined: every view shows the board within " +
                 format("%.0f", kCalibMinTiltDeg) + " degrees of face-on (at most " +
                 format("%.1f", maxTilt) + "); take views with the board tilted towards each side";
        return false;
    }
    std::vector<int> every(corners);
    for (int c = 0; c < corners; ++c) every[c] = c;
    const ReprojectionError all{&board, &views, &every};
    Eigen::VectorXd residuals(all.values());
    all(x, residuals);
    if (!residuals.allFinite()) {
        *error = "the fit did not converge";
        return false;
    }
    result.rmsPx = std::sqrt(residuals.squaredNorm() / (residuals.size() / 2));
    for (size_t v = 0; v < views.size(); ++v)
        result.viewRmsPx.push_back(
            std::sqrt(residuals.segment(2 * corners * v, 2 * corners).squaredNorm() / corners));

    result.param = calibCameraFromValues(x.data(), width, height);
    if (const char* problem = arCameraParamProblem(result.param)) {
        *error = std::string("the fit gave an unusable calibration: ") + problem;
        return false;
    }
    *fit = std::move(result);
    return true;
}

CalibBoardPose calibBoardPose(const CalibBoard& board, const std::vector<CalibPoint>& corners,
                              int width, int height) {
    CalibBoardPose pose;
    for (const auto& c : corners) {
        pose.centre[0] += c[0] / corners.size();
        pose.centre[1] += c[1] / corners.size();
    }
    // H ~ K [r1 r2 t]: the board's axes are K^-1 times H's first two columns.
    Eigen::Matrix3d k;
    k << width, 0, (width - 1) / 2.0, 0, width, (height - 1) / 2.0, 0, 0, 1;
    const Eigen::Matrix3d axes = k.inverse() * homography(board, corners);
    Eigen::Vector3d normal = axes.col(0).normalized().cross(axes.col(1).normalized()).normalized();
    const Eigen::Vector3d towardsCentre =
        k.inverse() * Eigen::Vector3d(pose.centre[0], pose.centre[1], 1.0);
    if (normal.dot(towardsCentre) > 0.0) normal = -normal;
    pose.normal = {normal.x(), normal.y(), normal.z()};
    return pose;
}

std::string calibCoverageSummary(const std::vector<CalibView>& views, int width, int height) {
    double minX = width, minY = height, maxX = 0.0, maxY = 0.0;
    bool cells[3][3] = {};
    for (const auto& v : views) {
        for (const auto& c : v.corners) {
            minX = std::min(minX, c[0]);
            maxX = std::max(maxX, c[0]);
            minY = std::min(minY, c[1]);
            maxY = std::max(maxY, c[1]);
            const int cellX = std::clamp(static_cast<int>(c[0] * 3.0 / width), 0, 2);
            const int cellY = std::clamp(static_cast<int>(c[1] * 3.0 / height), 0, 2);
            cells[cellY][cellX] = true;
        }
    }
    int touched = 0;
    for (const auto& row : cells)
        for (bool c : row) touched += c ? 1 : 0;
    const double nearestEdge =
        std::max(0.0, std::min({minX, minY, width - 1 - maxX, height - 1 - maxY}));
    char text[256];
    std::snprintf(text, sizeof text,
                  "coverage: corners span x %.0f..%.0f, y %.0f..%.0f px (%.0f%% x %.0f%% of the "
                  "frame), %d of 9 cells of a 3 x 3 grid, %.0f px from the nearest edge",
                  minX, maxX, minY, maxY, 100.0 * (maxX - minX) / width,
                  100.0 * (maxY - minY) / height, touched, nearestEdge);
    return text;
}

void calibProjectionDifference(const CameraParam& a, const CameraParam& b, double stepPx,
                               double* medianPx, double* worstPx) {
    std::vector<double> distances;
    const auto& pa = a.projection;
    const auto& pb = b.projection;
    for (double y = 0.0; y <= a.height - 1; y += stepPx) {
        for (double x = 0.0; x <= a.width - 1; x += stepPx) {
            double ix, iy;
            if (!sceneObservedToIdeal(a.distortion, x, y, &ix, &iy)) continue;
            // The ray through a's camera matrix (skew included), at depth 1.
            const double ry = (iy - pa[1][2]) / pa[1][1];
            const double rx = (ix - pa[0][2] - pa[0][1] * ry) / pa[0][0];
            const double jx = pb[0][0] * rx + pb[0][1] * ry + pb[0][2];
            const double jy = pb[1][1] * ry + pb[1][2];
            double ox, oy;
            arCameraIdealToObserved(b.distortion, jx, jy, &ox, &oy);
            distances.push_back(std::hypot(ox - x, oy - y));
        }
    }
    if (distances.empty()) {
        *medianPx = *worstPx = std::numeric_limits<double>::infinity();
        return;
    }
    std::sort(distances.begin(), distances.end());
    *medianPx = distances[distances.size() / 2];
    *worstPx = distances.back();
}
