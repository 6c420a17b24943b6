// The libraries never print: hostile input through each of them writes
// nothing to standard output or standard error, and what is worth telling
// comes back with the call (an error's reason, a frame's notes).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "morun/camera.h"
#include "morun/detect.h"
#include "morun/pose.h"
#include "morun/video.h"
#include "tests/detect/frames.h"
#include "tests/support/std_streams_capture.h"
#include "tests/support/stage_tracker.h"
#include "tests/support/test_support.h"

namespace {

using detecttest::Frame;
using testsupport::StdStreamsCapture;

// Each case pairs a label, shown through SCOPED_TRACE, with a closure. The closures capture by
// reference the temporary files, the tracker and the frames, which are declared before the vector
// in the same test and so outlive every call.
struct Case {
    const char* what;
    // Runs the input through a library; false when its result does not say
    // what happened (checked after the capture, with the EXPECTs inside).
    std::function<bool()> run;
};

// A comb whose outline contour tracing gives up on.
Frame combFrame() {
    // At 320 x 320 this frame is also the wrong size for the tracker's context: the size-mismatch
    // case feeds it to arTrackerFind and expects FrameSizeMismatch.
    Frame f(320, 320);
    detecttest::drawLongOutline(&f);
    return f;
}

}  // namespace

TEST(QuietLibraries, HostileInputPrintsNothingAndTheReasonComesBack) {
    // Every file the cases read lives in this temporary folder. Names that are never written, such
    // as none.pat and none.dat, give the absent-file cases.
    testsupport::TempDir dir;
    testsupport::writeText(dir.file("short.pat"), "1 2 3");
    // The first three bytes are the UTF-8 byte-order mark, placed in front of otherwise plain
    // numbers.
    testsupport::writeText(dir.file("bom.pat"), "\xEF\xBB\xBF" "0 0 0");
    testsupport::writeText(dir.file("calib.txt"), "this is not a calibration\n");
    // The length 17 is passed explicitly because a string built from a C string stops at the first
    // NUL. It counts 12 for videotestsrc, 1 for the NUL and 4 for " ! x", so the NUL and what
    // follows reach the file.
    testsupport::writeText(dir.file("nul.conf"), std::string("videotestsrc\0 ! x", 17));
    // One tracker is shared by all cases. Each case reads arTrackerLastError straight after its
    // own call, so the code checked is the one that call left.
    const testsupport::TrackerPtr tracker = testsupport::stageTracker();
    ArTracker* const t = tracker.get();
    // Both frames are built before any capture starts, so only the library calls run while output
    // is being captured.
    const Frame comb = combFrame(), dots = detecttest::dotsFrame();

    const std::vector<Case> cases = {
        {"a frame without pixels",
         [&] {
             LabelingResult r;
             // The view is 8 x 8 with a stride of 32 bytes, which is four bytes for each BGRA
             // pixel. Only the null pixel pointer is wrong.
             return arLabelComponents(t, ImageView{nullptr, 8, 8, 32, PixelFormat::Bgra}, 100,
                                      &r) < 0 &&
                    arTrackerLastError(t) == ArTrackerError::BadFrame;
         }},
        {"a frame of the wrong size to a context",
         [&] {
             const DetectedMarker* m = nullptr;
             int n = 0;
             return arTrackerFind(t, comb.data(), &m, &n) < 0 &&
                    arTrackerLastError(t) == ArTrackerError::FrameSizeMismatch;
         }},
        {"more components than labeling can number",
         [&] {
             const DetectedMarker* m = nullptr;
             int n = 0;
             // The dots frame is expected to fail labeling outright, with TooManyComponents,
             // rather than to come back with a note.
             return arFindMarkers(t, dots.data(), 100, &m, &n) < 0 &&
                    arTrackerLastError(t) == ArTrackerError::TooManyComponents;
         }},
        {"a shape contour tracing gives up on",
         [&] {
             const DetectedMarker* m = nullptr;
             int n = 0;
             // Here the call must succeed (return 0). Giving up on one contour is reported as a
             // diagnostic, not as a failure.
             if (arFindMarkers(t, comb.data(), 100, &m, &n) != 0) return false;
             const morun::Diagnostics d = arTrackerDiagnostics(t);
             // Exactly one diagnostic is expected, and its place and detail text are matched, so
             // the reason travels with the result instead of being printed.
             return d.size() == 1 && d[0].kind == morun::DiagnosticKind::GaveUp &&
                    d[0].place == "frame pixel (20, 10)" &&
                    d[0].detail.find("longer than 9999 points") != std::string::npos;
         }},
        {"a pattern file that is not there",
         [&] {
             return arPatternLoad(t, dir.file("none.pat").c_str()) < 0 &&
                    arTrackerLastError(t) == ArTrackerError::PatternNotFound;
         }},
        {"a pattern file cut short",
         [&] {
             return arPatternLoad(t, dir.file("short.pat").c_str()) < 0 &&
                    arTrackerLastError(t) == ArTrackerError::PatternReadError;
         }},
        {"a pattern file with a byte-order mark",
         [&] {
             return arPatternLoad(t, dir.file("bom.pat").c_str()) < 0 &&
                    arTrackerLastError(t) == ArTrackerError::PatternByteOrderMark;
         }},
        {"a folder as a pattern file",
         [&] {
             // A folder passed as the pattern path reports the same PatternNotFound as a file that
             // is absent.
             return arPatternLoad(t, dir.path().c_str()) < 0 &&
                    arTrackerLastError(t) == ArTrackerError::PatternNotFound;
         }},
        {"a marker no pose can be given",
         [&] {
             DetectedMarker m;
             m.patternId = 0;
             m.direction = 0;
             // All four corners sit on one point, so the marker has no area. The pose call signals
             // this with a negative return.
             for (auto& c : m.corner) c = {320.0, 240.0};
             Transform3x4 pose{};
             return arMarkerPose(t, m, {0.0, 0.0}, 80.0, &pose) < 0.0;
         }},
        {"calibration files that do not load",
         [&] {
             CameraParam p;
             // The loads are chained with &&. A later load only runs when the earlier one failed,
             // and all three must fail: an absent file, a text file and a folder.
             return arCameraParamLoad(dir.file("none.dat").c_str(), 1, &p) < 0 &&
                    arCameraParamLoad(dir.file("calib.txt").c_str(), 1, &p) < 0 &&
                    arCameraParamLoad(dir.path().c_str(), 1, &p) < 0;
         }},
        {"a capture description naming an element that does not exist",
         [&] {
             VideoError e;
             // The error names the element that could not be found, not just a message.
             return !videoOpenDescription("nosuchelement ! fakesink", VideoDelivery::Batch, &e) &&
                    e.missingElement == "nosuchelement";
         }},
        {"a capture description that does not parse",
         [&] {
             VideoError e;
             return !videoOpenDescription("videotestsrc ! ! !", VideoDelivery::Batch, &e) &&
                    !e.message.empty();
         }},
        {"a capture config with a NUL byte",
         [&] {
             VideoError e;
             return !videoOpen(dir.file("nul.conf").c_str(), VideoDelivery::Batch, &e) &&
                    !e.message.empty();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture is made for each case, so any output is attributed to the single case
        // named by the trace.
        StdStreamsCapture output;
        // run reports through a bool rather than failing outright. The stream checks below
        // therefore run for every case, whether or not its result told what happened.
        const bool told = c.run();
        EXPECT_EQ(output.out(), "");
        EXPECT_EQ(output.err(), "");
        EXPECT_TRUE(told);
    }
}
