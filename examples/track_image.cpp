// Tracks the markers in one picture with Morun AR's tracking library and prints
// each identified marker's id and pose (marker mm -> camera mm).
//   track_image CALIB.dat PATTERN0 PATTERN1 PICTURE.png [WIDTH_MM]
// Build against the installed library (stb reads the picture):
//   g++ -std=c++20 track_image.cpp $(pkg-config --cflags --libs morun-tracker stb)
#include <morun/tracker.h>
#include <stb_image.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: track_image CALIB.dat PATTERN0 PATTERN1 PICTURE.png [MM]\n");
        return 2;
    }
    const double widthMm = argc == 6 ? std::atof(argv[5]) : 80.0;  // as printed

    // Frames are blue, green, red and a fourth byte per pixel, top row first.
    int width = 0, height = 0, channels = 0;
    unsigned char* rgba = stbi_load(argv[4], &width, &height, &channels, 4);
    if (!rgba) {
        std::fprintf(stderr, "%s: %s\n", argv[4], stbi_failure_reason());
        return 1;
    }
    std::vector<uint8_t> bgra(rgba, rgba + size_t(width) * height * 4);
    for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    stbi_image_free(rgba);

    // The calibration record of the picture's size, or the first rescaled to it.
    static CameraParam records[kCameraMaxRecords];
    int recordCount = 0;
    if (arCameraParamLoadAll(argv[1], records, kCameraMaxRecords, &recordCount) < 0) {
        std::fprintf(stderr, "%s: not a usable calibration file\n", argv[1]);
        return 1;
    }
    CameraParam camera;
    bool aspectDiffers = false;
    arCameraParamForCapture(records, recordCount, width, height, &camera, &aspectDiffers);

    ArTracker* tracker = arTrackerCreate(camera, ArTrackerSettings{});
    if (!tracker) return 1;
    for (int i = 2; i <= 3; ++i) {  // ids 0 and 1, in this order
        if (arTrackerLoadPattern(tracker, argv[i]) < 0) {
            std::fprintf(stderr, "%s\n", arTrackerErrorText(tracker));
            arTrackerDestroy(tracker);
            return 1;
        }
    }

    const DetectedMarker* markers = nullptr;
    int count = 0;
    const ImageView frame = imageViewPacked(bgra.data(), width, height);
    if (arTrackerFind(tracker, frame, &markers, &count) < 0) {
        std::fprintf(stderr, "%s\n", arTrackerErrorText(tracker));
        arTrackerDestroy(tracker);
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        if (markers[i].patternId < 0) continue;  // a square no pattern matched
        Transform3x4 pose;
        const double error = arTrackerPose(tracker, markers[i], {0.0, 0.0}, widthMm, &pose);
        if (error < 0.0) continue;
        std::printf("marker %d: confidence %.2f, pose error %.4f\n", markers[i].patternId,
                    markers[i].confidence, error);
        for (const auto& row : pose)
            std::printf("  %9.5f %9.5f %9.5f %10.2f\n", row[0], row[1], row[2], row[3]);
    }
    arTrackerDestroy(tracker);
    return 0;
}
