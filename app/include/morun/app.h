// The viewer's set-up file, Data/viewer.json: which markers the viewer tracks,
// how wide each is printed, which model stands on each and where, which one
// the arrow keys walk, the tracking method and the calibration. The viewer
// reads it at start-up; morun-track and morun-marker read it too.
//
// Marker coordinates are millimetres: origin at the marker centre, x right and
// y up on the printed picture, z out of its face. Model coordinates are the
// model file's units (mm for ours) times the marker's scale; the viewer stands
// a model up by turning its +y onto the marker's +z (90 degrees about x).
//
//   {"tracking": "enhanced",               optional: "enhanced" (default) or "specified"
//    "calibration": "camera_calib.dat",    optional (default camera_calib.dat)
//    "markers": [                          1 to kMaxViewerMarkers of them
//      {"name": "morun",                   unique, not empty
//       "pattern": "patt.morun",
//       "widthMm": 80,                     outer edge of the black border as printed
//       "picture": "markers/morun.png",    optional: for morun-marker
//       "model": "morun.mqo",
//       "placement": {"offsetMm": [0, 0, 0], "turnsDeg": [0, 0, 0], "scale": 1},  optional
//       "character": true,                 optional: at most one marker
//       "collisionRadiusMm": 90}]}         optional, scenery only
//
// Paths are relative to the folder the file is in (absolute ones stay). Every
// key is checked: an unknown one is a fault, so a misspelt key is not silently
// ignored.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "morun/detect.h"

// Looked for in the data folders (tools/common/data_files.h), as every file
// the built-in set-up names.
constexpr const char* kViewerConfigName = "viewer.json";
constexpr int kMaxViewerMarkers = 16;
static_assert(kMaxViewerMarkers <= kMaxPatterns, "every marker has a pattern slot");
constexpr double kViewerDefaultCollisionRadiusMm = 90.0;
constexpr double kViewerMaxWidthMm = 1e6;  // as morun-track --width
constexpr size_t kViewerConfigMaxBytes = 1 << 20;
// Detection accepts an identification from this confidence, so two patterns
// that correlate this well in some pair of quarter turns can be taken for
// each other.
constexpr double kPatternsTooAlike = 0.5;

struct ViewerMarker {
    std::string name;
    std::string patternPath;  // resolved against the file's folder
    double widthMm = 80.0;
    std::string picturePath;  // resolved; empty when the file gives none
    std::string modelPath;    // resolved
    // Where the model stands, in marker coordinates: turned about x, then y,
    // then z (degrees, right-handed), then moved by offsetMm. The character's
    // walk happens between the two: offset, walk, turns.
    std::array<double, 3> offsetMm{};
    std::array<double, 3> turnsDeg{};
    double scale = 1.0;  // uniform, applied to the model when it is loaded
    bool character = false;
    // Scenery: the character bounces back when its origin comes within this
    // distance of this marker's origin.
    double collisionRadiusMm = kViewerDefaultCollisionRadiusMm;
};

struct ViewerConfig {
    std::vector<ViewerMarker> markers;
    TrackingMethod method = TrackingMethod::Enhanced;
    std::string calibPath = "Data/camera_calib.dat";  // viewerConfigBuiltIn() finds it
    int characterIndex = -1;                          // the marker with character true, or -1
    std::string sourcePath;  // the file it came from; empty for the built-in one
};

// What the viewer does without a set-up file: Morun (the character) on
// patt.morun and the shrine on patt.jinja, both 80 mm, the shrine's radius
// 90 mm, the enhanced method, camera_calib.dat; each file from the first data
// folder that has it (Data/ below the working directory first). A file that
// none has is named in the first folder, and `missing`, when given, gets a
// message naming the folders tried.
ViewerConfig viewerConfigBuiltIn(std::vector<std::string>* missing = nullptr);

// Parses a set-up file's bytes; `path` resolves its relative paths and names
// it in messages. -1 with one message in *error ("<path>: <entry>: <fault>"),
// *config untouched, for anything but a well-formed file.
int viewerConfigParse(const std::vector<uint8_t>& bytes, const std::string& path,
                      ViewerConfig* config, std::string* error);
// Reads and parses the file at `path` (a regular file of at most
// kViewerConfigMaxBytes).
int viewerConfigLoad(const std::string& path, ViewerConfig* config, std::string* error);

// Index of the marker called `name`, or -1.
int viewerConfigFindMarker(const ViewerConfig& config, const std::string& name);

// The largest cosine detection could find between any quarter turn of pattern
// slot `a` and any of slot `b` of `patterns` (both loaded).
double viewerPatternSimilarity(const PatternStore& patterns, int a, int b);

// Loads every marker's pattern into `tracker`, in order, and refuses two that
// are too alike (kPatternsTooAlike). 0 with the pattern ids in *patternIds;
// -1 with one message in *error naming the file, the marker and the fault.
int viewerConfigLoadPatterns(const ViewerConfig& config, ArTracker* tracker,
                             std::vector<int>* patternIds, std::string* error);

// "<file>: markers[i] \"name\": " for messages about marker i.
std::string viewerConfigEntry(const ViewerConfig& config, int index);
