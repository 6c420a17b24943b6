// How a tracker works, stage by stage. The default is the best combination we
// know; Settings::specified() is detection and pose exactly as first designed,
// kept for comparison. Every choice can be made on its own.
#pragma once

namespace morun {

// Which pixels are dark.
enum class Binarisation {
    // Dark when blue + green + red <= 3 x threshold, the same everywhere.
    FixedThreshold,
    // A threshold that follows the light: each 8 x 8 tile at the middle of the
    // darkest and lightest places around it; a frame with more dark areas than
    // labeling can number drops its smallest ones instead of failing.
    Adaptive,
};

// Which dark shapes can be markers.
enum class MarkerSizes {
    // Borders of minMarkerArea .. maxMarkerArea pixels, the first 30 found.
    Fixed,
    // Up to a square as tall as the frame (maxMarkerArea at least), and in a
    // busy frame the largest shapes first.
    FollowFrame,
};

// How the picture inside a border is read.
enum class Identification {
    // 16 x 16 cells between the corners of the traced outline.
    OutlineCorners,
    // Through the fitted corners, on 16 x 16, 8 x 8 or 4 x 4 cells as the
    // marker's size in the frame allows.
    FittedCorners,
};

// Where a marker's corners are.
enum class CornerMethod {
    // Where lines fitted through the traced outline's sides meet.
    OutlineLines,
    // Those lines found again on the frame's edges to a fraction of a pixel.
    SubpixelEdges,
};

// How a marker's pose is computed.
enum class PoseMethod {
    // From the edges' vanishing points, refined by an iterative search over
    // three angles. One solution.
    RotationSearch,
    // Both solutions of a square's planar ambiguity (tilted one way or mirrored
    // about the line of sight), each refined by Levenberg-Marquardt; the better
    // fit is chosen, or the one nearer the marker's pose a frame before when
    // both fit about equally well.
    BothSolutions,
};

struct Settings {
    Binarisation binarisation = Binarisation::Adaptive;
    int threshold = 100;  // FixedThreshold's, 0 .. 255
    MarkerSizes markerSizes = MarkerSizes::FollowFrame;
    int minMarkerArea = 70;       // pixels of a marker's dark border, inclusive
    int maxMarkerArea = 100000;   // pixels, inclusive
    Identification identification = Identification::FittedCorners;
    CornerMethod corners = CornerMethod::SubpixelEdges;
    PoseMethod pose = PoseMethod::BothSolutions;

    // Detection and pose as first designed: a fixed threshold, corners from
    // the outline, the rotation search.
    static constexpr Settings specified() {
        Settings s;
        s.binarisation = Binarisation::FixedThreshold;
        s.markerSizes = MarkerSizes::Fixed;
        s.identification = Identification::OutlineCorners;
        s.corners = CornerMethod::OutlineLines;
        s.pose = PoseMethod::RotationSearch;
        return s;
    }
};

}  // namespace morun
