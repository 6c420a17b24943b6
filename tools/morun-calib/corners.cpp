// Checkerboard corners by OpenCV's finder and sub-pixel refinement. OpenCV
// throws; nothing it throws leaves this file.
#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "calibrate.h"

bool calibFindCorners(const BgraImage& image, const CalibBoard& board,
                      std::vector<CalibPoint>* corners, std::string* error, bool quickReject) {
    try {
        // The Mat borrows our pixels; cvtColor makes the grey copy.
        const cv::Mat bgra(image.height, image.width, CV_8UC4,
                           const_cast<uint8_t*>(image.pixels.data()));
        cv::Mat grey;
        cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
        std::vector<cv::Point2f> found;
        const cv::Size pattern(board.cols, board.rows);
        const int flags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE |
                          (quickReject ? cv::CALIB_CB_FAST_CHECK : 0);
        if (!cv::findChessboardCorners(grey, pattern, found, flags)) return false;
        if (found.size() != static_cast<size_t>(board.cols * board.rows)) return false;
        // The refinement window: under half the smallest square seen, so it
        // holds one corner and the edges meeting there.
        double nearest = 1e9;
        for (size_t i = 0; i + 1 < found.size(); ++i) {
            if (static_cast<int>(i % board.cols) == board.cols - 1) continue;
            nearest = std::min(nearest, static_cast<double>(cv::norm(found[i + 1] - found[i])));
        }
        const int half = std::clamp(static_cast<int>(nearest * 0.4), 2, 11);
        cv::cornerSubPix(
            grey, found, cv::Size(half, half), cv::Size(-1, -1),
            cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 100, 1e-4));
        corners->clear();
        for (const auto& p : found) corners->push_back({p.x, p.y});
        return true;
    } catch (const cv::Exception& e) {
        *error = std::string("the corner finder failed: ") + e.what();
        return false;
    } catch (const std::exception& e) {
        *error = std::string("the corner finder failed: ") + e.what();
        return false;
    }
}
