// Edge fitting: a straight line through each side of a candidate's contour, in
// ideal coordinates, and the marker's corners where adjacent lines meet.
#include "camera/camera.h"
#include "detect/detect.h"
#include "pose/matrix.h"

namespace {

// Leaves out about 5% of a side's points at each end: next to a corner the
// contour bends round it and would pull the line off the side.
constexpr double kTrimShare = 0.05;

// The temporaries of one fit; whatever was created is destroyed with it.
struct FitTemporaries {
    DMatrix* axes = arMatrixCreate(2, 2);  // row 0: direction of largest variance
    DVector* fractions = arVectorCreate(2);
    DVector* mean = arVectorCreate(2);
    FitTemporaries() = default;
    FitTemporaries(const FitTemporaries&) = delete;
    FitTemporaries& operator=(const FitTemporaries&) = delete;
    ~FitTemporaries() {
        arMatrixDestroy(axes);
        arVectorDestroy(fractions);
        arVectorDestroy(mean);
    }
    bool made() const { return axes && fractions && mean; }
};

// Line a x + b y + c = 0 through the ideal positions of contour points
// first .. last: (a, b) is the principal axis turned a quarter turn, so a unit
// normal, with the sign the axis came with. -1 for fewer than two points or a
// failed fit.
int fitSide(const int32_t* contourX, const int32_t* contourY, int first, int last,
            const CameraDistortion& distortion, FitTemporaries* t, std::array<double, 3>* line) {
    const int n = last - first + 1;
    if (n < 2) return -1;
    DMatrix* points = arMatrixCreate(n, 2);
    if (!points) return -1;
    arCameraObservedToIdealPoints(distortion, contourX + first, contourY + first, n, points->data);
    const int status = arMatrixPrincipalComponents(points, t->axes, t->fractions, t->mean);
    arMatrixDestroy(points);
    if (status < 0) return -1;
    const double a = t->axes->data[1];   // element (0, 1)
    const double b = -t->axes->data[0];  // -(element (0, 0))
    (*line)[0] = a;
    (*line)[1] = b;
    (*line)[2] = -(a * t->mean->data[0] + b * t->mean->data[1]);
    return 0;
}

}  // namespace

int arFitMarkerEdges(const int32_t* contourX, const int32_t* contourY, int /*contourLength*/,
                     const std::array<int32_t, 5>& cornerIndex, const CameraDistortion& distortion,
                     MarkerEdgeLines* edgeLine, MarkerCorners* corner) {
    {
        FitTemporaries t;
        if (!t.made()) return -1;
        for (int i = 0; i < 4; ++i) {
            const int s = cornerIndex[i];
            const int e = cornerIndex[i + 1];
            const double trim = (e - s + 1) * kTrimShare + 0.5;
            const int first = static_cast<int>(s + trim);
            const int last = static_cast<int>(e - trim);
            if (fitSide(contourX, contourY, first, last, distortion, &t, &(*edgeLine)[i]) < 0)
                return -1;
        }
    }

    // Corner i starts side i: the crossing of the previous edge line with line i.
    for (int i = 0; i < 4; ++i) {
        const std::array<double, 3>& p = (*edgeLine)[(i + 3) % 4];
        const std::array<double, 3>& l = (*edgeLine)[i];
        const double d = p[0] * l[1] - l[0] * p[1];
        // No tolerance: nearly parallel lines give a corner far away.
        if (d == 0.0) return -1;
        (*corner)[i][0] = (p[1] * l[2] - l[1] * p[2]) / d;
        (*corner)[i][1] = (l[0] * p[2] - p[0] * l[2]) / d;
    }
    return 0;
}
