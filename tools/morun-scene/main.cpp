// morun-scene: synthetic camera frames of markers with their ground truth.
//   morun-scene --out DIR [--frame N] SCENE.json
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "morun/console.h"
#include "morun/version.h"
#include "progress.h"
#include "scene.h"

namespace {

constexpr const char* kUsage =
    "usage: morun-scene --out DIR [--frame N] SCENE.json\n"
    "\n"
    "Renders every frame of the scene file SCENE.json into DIR (made when missing):\n"
    "frame_0000.png, the frame, and frame_0000.json, its ground truth:\n"
    "  {\"frame\": \"frame_0000.png\", \"calib\": {...},\n"
    "   \"markers\": [{\"name\", \"id\", \"transform\": [[4] x 3], \"corners\": [[x, y] x 4]}]}\n"
    "transform maps marker mm to camera mm; corners are observed pixels (pixel centres on\n"
    "whole numbers) of the picture's top-left, top-right, bottom-right and bottom-left.\n"
    "\n"
    "  --out DIR   where the frames go\n"
    "  --frame N   only frame N of the clip (from 0)\n"
    "  --help      this text\n"
    "\n"
    "Nothing is written when the scene file or an argument is bad. After rendering a\n"
    "whole clip, the tool removes its own frames of an older, longer clip from DIR:\n"
    "files named frame_NNNN.png or frame_NNNN.json numbered past the new clip, and\n"
    "nothing else. Limits: frames of at most 4096 pixels a side and 8,388,608\n"
    "pixels, pictures of 16,777,216 pixels together, and frame pixels x\n"
    "supersample^2 x (1 + markers + occluder points) at most 2^34. The README\n"
    "describes the scene file.\n";

// A usage mistake prints the message and the whole usage text and exits with 2. fail below prints
// only the message and exits with 1.
int usageError(const char* message) {
    consolePrintf("morun-scene: %s\n", message);
    consolePrintf("%s", kUsage);
    return 2;
}

int fail(const std::string& message) {
    consolePrintf("morun-scene: %s\n", message.c_str());
    return 1;
}

// Removes DIR/frame_NNNN.png and .json numbered from `frameCount` on: what an
// older, longer clip left behind. Nothing else in the folder is touched.
bool removeStaleFrames(const std::string& outDir, int frameCount, std::string* error) {
    std::error_code ec;
    // Matches are gathered first and removed after the listing ends, so nothing is deleted while
    // the folder is iterated, and a listing error deletes nothing.
    std::vector<std::filesystem::path> stale;
    for (const auto& entry : std::filesystem::directory_iterator(outDir, ec)) {
        const std::string name = entry.path().filename().string();
        // The extension starts at the first dot, so "frame_0003.png.bak" has the extension
        // ".png.bak" and is left alone.
        const size_t dot = name.find('.');
        const std::string stem = name.substr(0, dot);
        const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
        if (extension != ".png" && extension != ".json") continue;
        // Ten characters: "frame_" followed by exactly four more, which the loop below requires to
        // be digits.
        if (stem.size() != 10 || stem.compare(0, 6, "frame_") != 0) continue;
        bool digits = true;
        for (size_t k = 6; k < stem.size(); ++k)
            digits = digits && stem[k] >= '0' && stem[k] <= '9';
        // Takes the number after "frame_", 12 for frame_0012. A clip of 12 frames keeps frame_0000
        // to frame_0011 and removes frame_0012 onward.
        if (!digits || std::atoi(stem.c_str() + 6) < frameCount) continue;
        std::error_code typeError;
        // A folder whose name matches is never removed.
        if (entry.is_directory(typeError)) continue;
        stale.push_back(entry.path());
    }
    // A failed listing is reported only after the loop, before anything has been removed.
    if (ec) {
        *error = "cannot list " + outDir + ": " + ec.message();
        return false;
    }
    for (const auto& path : stale) {
        if (!std::filesystem::remove(path, ec)) {
            *error = "cannot remove " + path.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

// Accepts digits only, at most nine, so no sign passes and the value (at most 999,999,999) fits an
// int.
bool parseFrame(const std::string& text, int* frame) {
    if (text.empty() || text.size() > 9) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    *frame = std::atoi(text.c_str());
    return true;
}

}  // namespace

// Parses the arguments, loads and validates the scene, and makes the output folder. It then
// renders frames in order, writing each PNG followed by its ground-truth JSON, and finally clears
// stale frames.
int main(int argc, char** argv) {
    consoleInit();
    consoleSetStream(stderr);
    std::string outDir, scenePath;
    int onlyFrame = -1;
    const std::vector<std::string> args(argv + 1, argv + argc);
    // --version and --help are looked for first, anywhere on the line, so they answer even when
    // other arguments are wrong.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--version") {
            std::printf("morun-scene %s\n", MORUN_VERSION);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--out" || arg == "--frame") {
            // An option given as the last argument has no value to take.
            if (i + 1 >= args.size()) return usageError((arg + " needs a value").c_str());
            const std::string& value = args[++i];
            if (arg == "--out") {
                if (value.empty()) return usageError("--out needs a folder");
                if (value == "-")
                    return usageError("--out -: frames are PNG files in a folder, not a stream");
                outDir = value;
            } else if (!parseFrame(value, &onlyFrame)) {
                return usageError("--frame needs a frame number from 0");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError(("unknown option " + arg).c_str());
        } else if (scenePath.empty()) {
            scenePath = arg;
        } else {
            return usageError("give one scene file");
        }
    }
    if (scenePath.empty()) return usageError("no scene file");
    if (outDir.empty()) return usageError("no output folder (--out DIR)");

    Scene scene;
    std::string error;
    if (!sceneLoadFile(scenePath, &scene, &error)) return fail(error);
    // onlyFrame stays -1 unless --frame was given, so this only checks a requested frame against
    // the clip length.
    if (onlyFrame >= scene.frameCount) {
        return fail("--frame " + std::to_string(onlyFrame) + ": the clip has " +
                    std::to_string(scene.frameCount) + " frames");
    }
    std::error_code ec;
    // An existing file at the output path is refused. An existing folder is used as it is, and
    // create_directories then does nothing.
    if (std::filesystem::exists(outDir, ec) && !std::filesystem::is_directory(outDir, ec))
        return fail(outDir + " is not a folder");
    std::filesystem::create_directories(outDir, ec);
    if (ec) return fail("cannot make " + outDir + ": " + ec.message());

    // Either the one requested frame or all of them: for a clip of 3 frames, first is 0 and last
    // is 2; with --frame 1, both are 1.
    const int first = onlyFrame >= 0 ? onlyFrame : 0;
    const int last = onlyFrame >= 0 ? onlyFrame : scene.frameCount - 1;
    Progress progress = progressStart(stderr, last - first + 1);
    // A message starts on a line of its own, not after the progress.
    auto failRendering = [&](const std::string& message) {
        // Closes the progress line so the failure message starts on a fresh line.
        progressFinish(&progress);
        return fail(message);
    };
    for (int frame = first; frame <= last; ++frame) {
        BgraImage image;
        std::vector<SceneMarkerTruth> truth;
        if (!sceneRenderFrame(scene, frame, &image, &truth, &error)) return failRendering(error);
        const std::string name = sceneFrameName(frame);
        const std::string base = (std::filesystem::path(outDir) / name).string();
        if (!imageWritePng(base + ".png", image, &error)) return failRendering(error);
        const std::string text = sceneTruthToText(name + ".png", scene.calib, truth);
        if (!writeOutputFile(base + ".json", text.data(), text.size(), OutputKind::kText, &error))
            return failRendering(error);
        progressUpdate(&progress, frame - first + 1);
    }
    progressFinish(&progress);
    // Stale frames are removed only after a whole clip rendered. A --frame run or a failed frame
    // leaves the folder's other frames alone.
    if (onlyFrame < 0 && !removeStaleFrames(outDir, scene.frameCount, &error)) return fail(error);
    return 0;
}
