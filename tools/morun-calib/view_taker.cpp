// When the live mode takes a view: the board held still, in a pose not taken yet.
#include <algorithm>
#include <cmath>

#include "calibrate.h"

namespace {

// Every corner of `a` within `limitPx` of the same corner of `b`, or of the
// opposite one: the corner finder may start the grid at either end of the
// board from one frame to the next, which is no movement.
bool withinPx(const std::vector<CalibPoint>& a, const std::vector<CalibPoint>& b, double limitPx) {
    if (a.size() != b.size()) return false;
    for (const bool reversed : {false, true}) {
        bool near = true;
        for (size_t i = 0; near && i < a.size(); ++i) {
            const CalibPoint& q = b[reversed ? b.size() - 1 - i : i];
            near = std::hypot(a[i][0] - q[0], a[i][1] - q[1]) < limitPx;
        }
        if (near) return true;
    }
    return false;
}

}  // namespace

CalibViewTaker::CalibViewTaker(const CalibBoard& board, int width, int height)
    : board_(board), width_(width), height_(height) {}

bool CalibViewTaker::isNewPose(const CalibBoardPose& pose) const {
    const double minShiftPx = kCalibNewShiftFraction * std::hypot(width_, height_);
    const double minCos = std::cos(kCalibNewTurnDeg * M_PI / 180.0);
    for (const auto& t : taken_) {
        const double cosTurn = pose.normal[0] * t.normal[0] + pose.normal[1] * t.normal[1] +
                               pose.normal[2] * t.normal[2];
        const double shift = std::hypot(pose.centre[0] - t.centre[0], pose.centre[1] - t.centre[1]);
        if (cosTurn > minCos && shift < minShiftPx) return false;
    }
    return true;
}

CalibViewTaker::Decision CalibViewTaker::offer(double seconds,
                                               const std::vector<CalibPoint>* corners,
                                               bool forced) {
    const bool backwards = seconds < lastSeconds_;
    lastSeconds_ = seconds;
    if (!corners || corners->empty()) {
        stillCorners_.clear();
        return Decision::kWait;
    }
    if (forced) {
        taken_.push_back(calibBoardPose(board_, *corners, width_, height_));
        return Decision::kForced;
    }
    // Compared with where the board stopped, not with the frame before, so a
    // slow drift does not count as still. Time running backwards (a source
    // that starts again) starts the wait again.
    if (stillCorners_.empty() || backwards || !withinPx(*corners, stillCorners_, kCalibStillPx)) {
        stillCorners_ = *corners;
        stillSince_ = seconds;
        return Decision::kWait;
    }
    // A microsecond of slack: timestamps in seconds rarely subtract exactly
    // (0.7 - 0.2 is just under 0.5).
    if (seconds - stillSince_ < kCalibStillSeconds - 1e-6) return Decision::kWait;
    const CalibBoardPose pose = calibBoardPose(board_, *corners, width_, height_);
    if (!isNewPose(pose)) return Decision::kWait;
    taken_.push_back(pose);
    return Decision::kStill;
}
