// Calibrations in OpenCV's file format (YAML or XML: camera_matrix,
// distortion_coefficients k1 k2 p1 p2 [k3], image_width, image_height) made
// into ours: our model fitted to where theirs puts rays over the whole frame.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "calibrate.h"
#include "least_squares.h"

namespace {

constexpr size_t kMaxImportBytes = 1 << 20;
constexpr double kGridStepPx = 8.0;  // rays sampled this far apart over the frame...
// ...or, on a larger frame, this many across and down: enough for a lens
// model of a few terms, and the fit's memory and time stay those of a
// 512 x 512 frame whatever size the file declares (a fit that never
// converges, 100 steps on 4096 rays, takes about 0.4 s).
constexpr int kMaxGridSamples = 64;
// OpenCV's reader recurses once per level of nesting and decodes base64 data
// without a bound. A calibration nests two or three levels and holds no
// binary data, so anything deeper, or binary, is refused before it reads.
constexpr int kMaxImportDepth = 16;
// The largest matrix a calibration file may hold, rows and columns.
constexpr int kMaxMatrixSide = 16;
// YAML nests by indentation: a line indented this far is deeper than that.
constexpr size_t kMaxImportIndent = 4 * kMaxImportDepth;

// Why OpenCV's reader must not see `text`; empty when it may.
std::string importTextProblem(const std::string& text) {
    // OpenCV's readers walk the text as C strings: a NUL byte inside it sends
    // the XML reader past the end (a crash found by fuzzing). A calibration
    // is text: no control characters but tab, line feed and carriage return.
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7f)
            return "not a text file (it holds control characters)";
    }
    if (text.find("!!binary") != std::string::npos || text.find("base64") != std::string::npos)
        return "binary (base64) data is not a calibration";
    int brackets = 0, elements = 0, deepest = 0;
    size_t indent = 0;
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '\n') {
            lineStart = true;
            indent = 0;
            continue;
        }
        if (lineStart && (c == ' ' || c == '\t' || c == '-')) {
            if (++indent > kMaxImportIndent) break;
            continue;
        }
        lineStart = false;
        if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++brackets);
        } else if ((c == ']' || c == '}') && brackets > 0) {
            --brackets;
        } else if (c == '<' && next == '/') {
            elements = std::max(0, elements - 1);
        } else if (c == '<' && next != '?' && next != '!') {
            deepest = std::max(deepest, ++elements);
        } else if (c == '/' && next == '>') {
            elements = std::max(0, elements - 1);
        }
        if (deepest > kMaxImportDepth) break;
    }
    if (deepest > kMaxImportDepth || indent > kMaxImportIndent)
        return "nested deeper than " + std::to_string(kMaxImportDepth) + " levels";
    return {};
}

// Our camera (fx, fy, cx, cy, centreX, centreY, factor) against rays at depth
// 1 and the observed pixels their model gives them.
struct RayError {
    using Scalar = double;
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };

    const std::vector<cv::Point3d>* rays;
    const std::vector<cv::Point2d>* observed;

    int inputs() const { return kCalibCameraValues; }
    int values() const { return 2 * static_cast<int>(rays->size()); }
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& residuals) const {
        const CameraDistortion dist = {x[4], x[5], x[6], 1.0};
        for (size_t i = 0; i < rays->size(); ++i) {
            const auto& r = (*rays)[i];
            double u, v;
            arCameraIdealToObserved(dist, x[0] * r.x + x[2], x[1] * r.y + x[3], &u, &v);
            residuals[2 * i] = u - (*observed)[i].x;
            residuals[2 * i + 1] = v - (*observed)[i].y;
        }
        return 0;
    }
};

bool readMatrix(const cv::FileStorage& fs, const char* key, cv::Mat* m, std::string* error) {
    const cv::FileNode node = fs[key];
    if (node.empty()) {
        *error = std::string("no ") + key;
        return false;
    }
    // OpenCV's reader makes a matrix of whatever rows x cols the file
    // declares, however little data follows (a column count it could not
    // read asked for 64 GiB, found by fuzzing); a calibration's are tiny.
    const cv::FileNode rows = node["rows"], cols = node["cols"];
    if (!node.isMap() || !rows.isInt() || !cols.isInt() || static_cast<int>(rows) < 1 ||
        static_cast<int>(rows) > kMaxMatrixSide || static_cast<int>(cols) < 1 ||
        static_cast<int>(cols) > kMaxMatrixSide) {
        *error = std::string(key) + " is not a matrix of at most " +
                 std::to_string(kMaxMatrixSide) + " x " + std::to_string(kMaxMatrixSide);
        return false;
    }
    node >> *m;
    if (m->empty()) {
        *error = std::string(key) + " is not a matrix";
        return false;
    }
    m->convertTo(*m, CV_64F);
    return true;
}

bool readSize(const cv::FileStorage& fs, const char* key, int* value, std::string* error) {
    const cv::FileNode node = fs[key];
    if (!node.isInt() || static_cast<int>(node) < 1 || static_cast<int>(node) > kMaxImageSide) {
        *error =
            std::string(key) + " must be a whole number from 1 to " + std::to_string(kMaxImageSide);
        return false;
    }
    *value = static_cast<int>(node);
    return true;
}

bool importFile(const std::vector<uint8_t>& bytes, CameraParam* param, double* worstPx,
                std::string* error) {
    const std::string text(bytes.begin(), bytes.end());
    if (const std::string problem = importTextProblem(text); !problem.empty()) {
        *error = problem;
        return false;
    }
    cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    if (!fs.isOpened()) {
        *error = "not an OpenCV YAML or XML file";
        return false;
    }
    cv::Mat k, d;
    int width = 0, height = 0;
    if (!readSize(fs, "image_width", &width, error) ||
        !readSize(fs, "image_height", &height, error) ||
        !readMatrix(fs, "camera_matrix", &k, error) ||
        !readMatrix(fs, "distortion_coefficients", &d, error))
        return false;
    if (k.rows != 3 || k.cols != 3) {
        *error = "camera_matrix must be 3 x 3";
        return false;
    }
    const int coefficients = static_cast<int>(d.total());
    if (coefficients != 4 && coefficients != 5) {
        *error = "distortion_coefficients must be k1, k2, p1, p2 and an optional k3";
        return false;
    }
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(k.at<double>(i / 3, i % 3))) {
            *error = "camera_matrix holds a value that is not finite";
            return false;
        }
    for (int i = 0; i < coefficients; ++i)
        if (!std::isfinite(d.at<double>(i)) || std::fabs(d.at<double>(i)) > 1e3) {
            *error = "distortion_coefficients must be finite, at most 1000 in size";
            return false;
        }
    const double fx = k.at<double>(0, 0), fy = k.at<double>(1, 1);
    const double cx = k.at<double>(0, 2), cy = k.at<double>(1, 2);
    if (!(fx > 0.0 && fy > 0.0) || std::fabs(k.at<double>(0, 1)) > 1e-9 * fx) {
        *error = "camera_matrix needs positive focal lengths and no skew";
        return false;
    }
    // Pixels over the frame to rays by their (iterative) inverse, then the rays
    // forward through their model exactly: the pairs the fit matches.
    std::vector<cv::Point2d> grid;
    const double stepX = std::max(kGridStepPx, (width - 1.0) / (kMaxGridSamples - 1));
    const double stepY = std::max(kGridStepPx, (height - 1.0) / (kMaxGridSamples - 1));
    for (double y = 0.0; y <= height - 1; y += stepY)
        for (double x = 0.0; x <= width - 1; x += stepX) grid.push_back({x, y});
    std::vector<cv::Point2d> undistorted;
    cv::undistortPoints(
        grid, undistorted, k, d, cv::noArray(), cv::noArray(),
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-12));
    std::vector<cv::Point3d> rays;
    for (const auto& u : undistorted) rays.push_back({u.x, u.y, 1.0});
    std::vector<cv::Point2d> observed;
    cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), k, d, observed);

    // Their radial term is r (1 + k1 r^2) in focal units; ours r (1 - p r^2) in pixels.
    Eigen::VectorXd x(kCalibCameraValues);
    const double focal = (fx + fy) / 2.0;
    x << fx, fy, cx, cy, cx, cy, -d.at<double>(0) / (focal * focal) * 1e8;
    RayError cost{&rays, &observed};
    calibLeastSquares(cost, &x);
    Eigen::VectorXd residuals(cost.values());
    cost(x, residuals);
    double worst = 0.0;
    for (int i = 0; i < residuals.size() / 2; ++i)
        worst = std::max(worst, std::hypot(residuals[2 * i], residuals[2 * i + 1]));
    const CameraParam result = calibCameraFromValues(x.data(), width, height);
    if (const char* problem = arCameraParamProblem(result)) {
        *error = std::string("our model does not fit it: ") + problem;
        return false;
    }
    if (!std::isfinite(worst)) {
        *error = "our model does not fit it";
        return false;
    }
    *param = result;
    *worstPx = worst;
    return true;
}

}  // namespace

bool calibImportOpenCv(const std::string& path, CameraParam* param, double* worstPx,
                       std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, kMaxImportBytes, &bytes, error)) return false;
    try {
        if (importFile(bytes, param, worstPx, error)) return true;
    } catch (const cv::Exception& e) {
        *error = std::string("cannot read it: ") + e.what();
    } catch (const std::exception& e) {
        *error = std::string("cannot read it: ") + e.what();
    }
    *error = path + ": " + *error;
    return false;
}
