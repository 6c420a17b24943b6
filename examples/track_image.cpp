// Tracks the markers in one picture with Morun AR's tracking library and prints
// each identified marker's id and pose (marker mm -> camera mm).
//   track_image CALIB.dat PICTURE.png PATTERN... (ids 0, 1, ... in this order)
// Build against the installed library (stb reads the picture):
//   g++ -std=c++20 track_image.cpp $(pkg-config --cflags --libs morun-tracker stb)
#include <morun/tracker.h>
#include <stb_image.h>

#include <cstdio>
#include <memory>
#include <string>

constexpr double kMarkerWidthMm = 80.0;  // as printed

int fail(const std::string& what, const morun::Error& error) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), error.reason.c_str());
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: track_image CALIB.dat PICTURE.png PATTERN...\n");
        return 2;
    }
    // The picture as grey, one byte a pixel, top row first.
    int width = 0, height = 0, channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> grey(stbi_load(argv[2], &width, &height, &channels, 1),
                                                  stbi_image_free);
    if (!grey) {
        std::fprintf(stderr, "%s: %s\n", argv[2], stbi_failure_reason());
        return 1;
    }

    // The calibration record of the picture's size, or the first rescaled to it.
    auto calibration = morun::Calibration::loadForFrame(argv[1], width, height);
    if (!calibration) return fail(argv[1], calibration.error());
    auto tracker = morun::Tracker::create(*calibration);
    if (!tracker) return fail("tracker", tracker.error());
    for (int i = 3; i < argc; ++i) {
        if (auto id = tracker->addPattern(argv[i]); !id) return fail(argv[i], id.error());
    }

    auto markers = tracker->find(morun::packedFrame(grey.get(), width, height, morun::PixelLayout::Grey));
    if (!markers) return fail(argv[2], markers.error());
    for (const morun::Marker& marker : *markers) {
        if (marker.id < 0) continue;  // a square no pattern matched
        auto pose = tracker->pose(marker, kMarkerWidthMm);
        if (!pose) return fail("marker " + std::to_string(marker.id), pose.error());
        const morun::PoseSolution& p = pose->chosen;
        std::printf("marker %d: confidence %.2f, pose error %.4f\n", marker.id, marker.confidence,
                    p.error);
        for (int r = 0; r < 3; ++r) {
            std::printf("  %9.5f %9.5f %9.5f %10.2f\n", p.rotation[r][0], p.rotation[r][1],
                        p.rotation[r][2], p.translation[r]);
        }
    }
    return 0;
}
