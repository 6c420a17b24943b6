// Tracks markers in frames from OpenCV's capture (a camera, a video file or a
// numbered picture sequence) and prints, a line a frame, each identified
// marker's id and distance from the camera.
//   track_camera CALIB.dat SOURCE PATTERN... (ids 0, 1, ... in this order)
// SOURCE: a camera number (0 is /dev/video0), a video file, or pictures such as
// frames/frame_%04d.png. Build against the installed library and OpenCV:
//   g++ -std=c++20 track_camera.cpp $(pkg-config --cflags --libs morun-tracker)
//       -isystem /usr/include/opencv4 -lopencv_videoio -lopencv_core
#include <morun/tracker.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

constexpr double kMarkerWidthMm = 80.0;  // as printed

int fail(const std::string& what, const morun::Error& error) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), error.reason.c_str());
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: track_camera CALIB.dat SOURCE PATTERN...\n");
        return 2;
    }
    const std::string source = argv[2];
    cv::VideoCapture capture;
    const bool camera = source.find_first_not_of("0123456789") == std::string::npos;
    if (!(camera ? capture.open(std::stoi(source)) : capture.open(source))) {
        std::fprintf(stderr, "%s: OpenCV cannot open it\n", source.c_str());
        return 1;
    }

    std::optional<morun::Tracker> tracker;  // made for the first frame's size
    cv::Mat frame;
    for (int n = 0; capture.read(frame); ++n) {
        if (frame.type() != CV_8UC3) {
            std::fprintf(stderr, "%s: frames are not 8-bit BGR\n", source.c_str());
            return 1;
        }
        if (!tracker) {
            auto calibration = morun::Calibration::loadForFrame(argv[1], frame.cols, frame.rows);
            if (!calibration) return fail(argv[1], calibration.error());
            auto made = morun::Tracker::create(*calibration);
            if (!made) return fail("tracker", made.error());
            tracker = std::move(*made);
            for (int i = 3; i < argc; ++i)
                if (auto id = tracker->addPattern(argv[i]); !id) return fail(argv[i], id.error());
        }
        // The frame as OpenCV holds it: BGR rows `step` bytes apart, not copied.
        const morun::FrameView view{frame.data, frame.cols, frame.rows,
                                    static_cast<ptrdiff_t>(frame.step), morun::PixelLayout::Bgr};
        auto markers = tracker->find(view);
        if (!markers) return fail("frame " + std::to_string(n), markers.error());
        std::printf("frame %d:", n);
        for (const morun::Marker& marker : *markers) {
            if (marker.id < 0) continue;
            if (auto pose = tracker->pose(marker, kMarkerWidthMm)) {
                const morun::Vector3& t = pose->chosen.translation;
                std::printf(" marker %d at %.0f mm", marker.id, std::hypot(t[0], t[1], t[2]));
            }
        }
        std::printf("\n");
    }
    return 0;
}
