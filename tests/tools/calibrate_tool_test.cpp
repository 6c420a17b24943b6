// morun-calib calibrate on checkerboard views rendered through a known,
// distorting calibration: the fit is judged by where it projects, against the
// calibration the views were made with.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "calibrate.h"
#include "morun/camera.h"
#include "tests/scene/scene_fixtures.h"
#include "tests/tools/board_views.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::runCommand;
using testsupport::TempDir;

// Every command-line case runs this program as a child process through runCommand; its path comes
// from the MORUN_CALIB_TOOL macro.
const std::string kCalibTool = MORUN_CALIB_TOOL;
// Each of the kViews poses is rendered twice, clean and noisy, so the suite folder holds 40
// pictures and truth_ gets 20 corner lists, one per pose index.
constexpr int kViews = 20;
using namespace boardviews;

// Renders the views once for every test: clean ones and noisy, blurred ones.
class CalibrateTool : public testing::Test {
protected:
    // The first kViews candidates whose squares and white margin lie in the
    // frame: the corner finder needs the board's white surround.
    static void SetUpTestSuite() {
        // Held through a static pointer because SetUpTestSuite and TearDownTestSuite are static;
        // every test reaches the pictures through this one folder, which TearDownTestSuite
        // deletes.
        dir_ = new TempDir;
        const std::vector<Transform3x4> poses = posesInFrame(kViews);
        // The loop below reads poses[0] to poses[kViews - 1], so fewer poses than asked for must
        // end the setup before any index goes out of range.
        ASSERT_EQ(poses.size(), static_cast<size_t>(kViews));
        for (int k = 0; k < kViews; ++k) {
            // Clean first, then noisy: the truth depends only on the pose, so it is taken from the
            // clean scene alone, which keeps truth_[k] aligned with the picture index k.
            for (const bool noisy : {false, true}) {
                // The two numbers give the noisy picture noise 3.0 and blur 0.8, the figures named
                // in the later test's trace; the clean picture passes zero for both, with the same
                // pose either way.
                const Scene scene = boardScene(poses[k], noisy ? 3.0 : 0.0, noisy ? 0.8 : 0.0);
                BgraImage image;
                std::string error;
                // Frame 0 is rendered, and the corners below are taken at the same frame index, so
                // picture and truth describe one moment.
                ASSERT_TRUE(sceneRenderFrame(scene, 0, &image, nullptr, &error)) << error;
                ASSERT_TRUE(imageWritePng(view(k, noisy), image, &error)) << error;
                if (!noisy) {
                    std::vector<ScenePoint> corners;
                    ASSERT_TRUE(sceneBoardCorners(scene, 0, &corners, &error));
                    // One truth point per grid corner; later tests pair truth_[k] with found
                    // corners by position, so a short list would misalign every comparison.
                    ASSERT_EQ(corners.size(), static_cast<size_t>(kCols * kRows));
                    truth_.push_back(corners);
                }
            }
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        truth_.clear();
    }
    // Names a picture by pose and kind: view(3, true) is noisy_3.png in the suite folder, view(3,
    // false) is clean_3.png.
    static std::string view(int k, bool noisy) {
        return dir_->file((noisy ? "noisy_" : "clean_") + std::to_string(k) + ".png");
    }
    // The first count pictures of one kind in pose order; views(false, 8) gives clean_0.png to
    // clean_7.png, which is what the append test passes.
    static std::vector<std::string> views(bool noisy, int count = kViews) {
        std::vector<std::string> paths;
        for (int k = 0; k < count; ++k) paths.push_back(view(k, noisy));
        return paths;
    }
    // args is taken by value so the program and subcommand can be put in front and the pictures
    // after: options --board B with picture P run as kCalibTool calibrate --board B P.
    static testsupport::CommandResult calibrate(std::vector<std::string> args,
                                                const std::vector<std::string>& images) {
        args.insert(args.begin(), {kCalibTool, "calibrate"});
        args.insert(args.end(), images.begin(), images.end());
        return runCommand(args);
    }
    static double overallRms(const std::string& out) {
        std::smatch m;
        // A missing summary line yields 1e9, which fails every EXPECT_LT limit and prints the
        // tool's output, instead of parsing nothing.
        if (!std::regex_search(out, m, std::regex("overall RMS ([0-9.]+) px"))) return 1e9;
        return std::stod(m[1]);
    }

    static TempDir* dir_;
    // truth_[k] holds the rendered corner positions of pose k in the order sceneBoardCorners
    // returns them; it is filled once in setup and cleared in teardown.
    static std::vector<std::vector<ScenePoint>> truth_;
};

// Static members need one definition outside the class; both start empty, and SetUpTestSuite fills
// them before the first test.
TempDir* CalibrateTool::dir_ = nullptr;
std::vector<std::vector<ScenePoint>> CalibrateTool::truth_;

// Runs the corner finder on every clean picture and scores each found corner against the rendered
// truth: the RMS over all views' corners must stay under 0.1 px and the single worst corner under
// 0.5 px.
TEST_F(CalibrateTool, CornersLandOnTheRenderedTruth) {
    const CalibBoard& board = kBoard;
    double worst = 0.0, sumSq = 0.0;
    int count = 0;
    for (int k = 0; k < kViews; ++k) {
        BgraImage image;
        std::string error;
        ASSERT_TRUE(imageRead(view(k, false), &image, &error)) << error;
        std::vector<CalibPoint> corners;
        ASSERT_TRUE(calibFindCorners(image, board, &corners, &error)) << "view " << k;
        ASSERT_EQ(corners.size(), truth_[k].size());
        // The finder may start the grid at the opposite end of the board: a
        // half turn of the board, which the fit does not mind.
        const bool reversed = std::hypot(corners[0][0] - truth_[k][0][0],
                                         corners[0][1] - truth_[k][0][1]) > 5.0;
        // When reversed, corner c is paired with truth N - 1 - c: with N corners the first found
        // corner meets the last truth point and the last meets the first; the 5 px check above
        // looks only at the first corner.
        for (size_t c = 0; c < corners.size(); ++c) {
            const auto& t = truth_[k][reversed ? corners.size() - 1 - c : c];
            const double d = std::hypot(corners[c][0] - t[0], corners[c][1] - t[1]);
            worst = std::max(worst, d);
            sumSq += d * d;
            ++count;
        }
    }
    // sumSq and count run over all views together, so this is one RMS for the whole set, not an
    // average of per-view values.
    EXPECT_LT(std::sqrt(sumSq / count), 0.1);
    EXPECT_LT(worst, 0.5);  // squares foreshortened by 50 degrees are narrow
}

// On the exact corners the fit must give the true projection back, whatever
// the true scale: it is the blind spot that the fit's scale of 1 absorbs.
TEST_F(CalibrateTool, FitOnExactCornersGivesTheTrueProjection) {
    // The views are built straight from the truth corners, so the corner finder plays no part and
    // any error left is the fit's own.
    std::vector<CalibView> views;
    for (int k = 0; k < kViews; ++k) {
        CalibView v;
        v.name = "view " + std::to_string(k);
        for (const auto& p : truth_[k]) v.corners.push_back({p[0], p[1]});
        views.push_back(v);
    }
    CalibFit fit;
    std::string error;
    // 640 x 480 is the frame size the fit assumes, the same size the command-line test below
    // expects the tool to write for the rendered pictures.
    ASSERT_TRUE(calibFitViews(kBoard, 640, 480, views, &fit, &error)) << error;
    EXPECT_LT(fit.rmsPx, 1e-4);
    double median, worst;
    // The fit is judged by where the two calibrations project, as calibProjectionDifference
    // reports it in median and worst pixels; only the worst counts here, and the fitted parameters
    // are printed as JSON if it fails.
    calibProjectionDifference(trueCamera(), fit.param, 8.0, &median, &worst);
    EXPECT_LT(worst, 1e-3) << calibToJson(fit.param).dump();
}

// A large board seen many times (the sizes that took 148 s and 1.1 GB when
// every corner went into the fit): the fit takes 12 x 12 evenly spaced corners
// a view and still gives the truth back, measured on every corner.
TEST(CalibrateFit, ALargeBoardInManyViewsGivesTheTrueProjection) {
    // A 40 x 40 grid with 3.0 mm squares: 1,600 corners a view against the 12 x 12 = 144 the fit
    // takes from each.
    const CalibBoard board{40, 40, 3.0};
    const std::vector<Transform3x4> poses = posesInFrame(60);
    // posesInFrame may give fewer poses than the 60 asked for; 40 or more keeps the many-views
    // case this test is about.
    ASSERT_GE(poses.size(), 40u);
    std::vector<CalibView> views;
    for (size_t k = 0; k < poses.size(); ++k) {
        CalibView v;
        v.name = "view " + std::to_string(k);
        for (int j = 0; j < board.rows; ++j) {
            for (int i = 0; i < board.cols; ++i) {
                // Corner positions are centred on the board: with 40 columns of 3 mm, i = 0 gives
                // (0 - 19.5) x 3 = -58.5 mm and i = 39 gives +58.5 mm; rows likewise.
                const double bx = (i - (board.cols - 1) / 2.0) * board.squareMm;
                const double by = (j - (board.rows - 1) / 2.0) * board.squareMm;
                SceneVec3 p{};
                // Board point (bx, by, 0) into camera space: rotation columns 0 and 1 times bx and
                // by plus the translation in column 3; column 2 drops out because the board's z is
                // 0.
                for (int r = 0; r < 3; ++r)
                    p[r] = poses[k][r][0] * bx + poses[k][r][1] * by + poses[k][r][3];
                double x, y;
                // Projected through the true camera, so the corners are exact and the fit has only
                // to recover the projection they came from.
                ASSERT_TRUE(sceneProjectCameraPoint(trueCamera(), p, &x, &y));
                v.corners.push_back({x, y});
            }
        }
        views.push_back(v);
    }
    CalibFit fit;
    std::string error;
    ASSERT_TRUE(calibFitViews(board, 640, 480, views, &fit, &error)) << error;
    EXPECT_LT(fit.rmsPx, 1e-3);
    // The fit reports one RMS for every view it was given.
    ASSERT_EQ(fit.viewRmsPx.size(), views.size());
    double median, worst;
    calibProjectionDifference(trueCamera(), fit.param, 8.0, &median, &worst);
    EXPECT_LT(worst, 1e-2) << calibToJson(fit.param).dump();
}

// Runs the tool end to end on 20 clean, then 20 noisy pictures and judges the written calibration
// against the true one by projection, each case with its own limits.
TEST_F(CalibrateTool, FitAgreesWithTheTrueCalibrationByProjection) {
    struct Case {
        bool noisy;
        double rmsBelow, medianBelow, worstBelow;
    };
    // Limits per case: RMS, median and worst below 0.1, 0.3 and 0.6 px on clean pictures, and 1.0,
    // 0.6 and 1.2 px on noisy ones.
    const Case cases[] = {{false, 0.1, 0.3, 0.6}, {true, 1.0, 0.6, 1.2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noisy ? "noise 3, blur 0.8" : "clean");
        // A fresh folder per case, so the noisy case reads only the .dat and .json its own run
        // wrote.
        TempDir out;
        const auto result = calibrate({"--board", kBoardArg, "--square", kSquareArg, "--out",
                                       out.file("c.dat"), "--json", out.file("c.json")},
                                      views(c.noisy));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_LT(overallRms(result.out), c.rmsBelow) << result.out;
        EXPECT_NE(result.out.find("9 of 9 cells"), std::string::npos) << result.out;
        CameraParam fitted;
        // Reads one record from the .dat written by --out; a non-zero return fails before any
        // field is looked at.
        ASSERT_EQ(arCameraParamLoad(out.file("c.dat").c_str(), 1, &fitted), 0);
        EXPECT_EQ(fitted.width, 640);
        EXPECT_EQ(fitted.height, 480);
        // Compared exactly, not within a tolerance, so any drift from 1 in the written record
        // fails.
        EXPECT_EQ(fitted.distortion[kDistScale], 1.0);
        double median, worst;
        calibProjectionDifference(trueCamera(), fitted, 8.0, &median, &worst);
        EXPECT_LT(median, c.medianBelow);
        EXPECT_LT(worst, c.worstBelow);
        // Printed so the achieved figures appear in the test log even when every limit passes.
        std::printf("%s: RMS %.3f px; rays land within %.3f px (median), %.3f px (worst)\n",
                    c.noisy ? "noise 3, blur 0.8" : "clean", overallRms(result.out), median, worst);
        // The JSON form is the same record.
        CameraParam fromJson;
        std::string error;
        // The --json file, parsed and decoded, must match the .dat record exactly in projection
        // and distortion.
        ASSERT_TRUE(calibFromJson(nlohmann::json::parse(testsupport::readText(out.file("c.json"))),
                                  &fromJson, &error))
            << error;
        EXPECT_EQ(fromJson.projection, fitted.projection);
        EXPECT_EQ(fromJson.distortion, fitted.distortion);
    }
}

// An existing record of another frame size is kept when --append adds one; a second run for the
// same 640 x 480 size replaces its own record instead of adding a third.
TEST_F(CalibrateTool, AppendAddsOtherSizesAndReplacesTheSameSize) {
    TempDir out;
    // A 1280 x 720 camera, encoded to the fixed record size and written as the file's only record
    // before the tool runs.
    CameraParam other = scenetest::camera(10.0, 1280, 720);
    uint8_t bytes[kCameraParamFileBytes];
    arCameraParamEncode(other, bytes);
    testsupport::writeFile(out.file("c.dat"), std::vector<unsigned char>(bytes, bytes + sizeof bytes));
    const std::vector<std::string> args = {"--board", kBoardArg,   "--square",     "20",
                                           "--out",   out.file("c.dat"), "--append"};
    const auto first = calibrate(args, views(false, 8));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // Two records: the 1280 x 720 one kept and the new 640 x 480 one after it.
    EXPECT_EQ(testsupport::readFile(out.file("c.dat")).size(), 2u * kCameraParamFileBytes);
    const auto again = calibrate(args, views(false, 8));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("replacing"), std::string::npos);
    CameraParam records[2];
    // Records load in file order: the existing one first with its projection untouched, the
    // appended one second.
    ASSERT_EQ(arCameraParamLoad(out.file("c.dat").c_str(), 2, records), 0);
    EXPECT_EQ(records[0].width, 1280);
    EXPECT_EQ(records[0].projection, other.projection);
    EXPECT_EQ(records[1].width, 640);
    // The file is still two records long after the second run.
    EXPECT_EQ(testsupport::readFile(out.file("c.dat")).size(), 2u * kCameraParamFileBytes);
}

// Each refused call must exit with code 1, name the problem on the error stream and leave no
// output file; a board-less picture among good ones is only skipped.
TEST_F(CalibrateTool, BadInputsSayWhatIsWrongAndWriteNothing) {
    TempDir dir;
    // Pictures without a board, face-on views, and a file that is no picture.
    std::vector<std::string> blank, faceOn;
    for (int k = 0; k < 3; ++k) {
        // Three pictures from one scene: k = 0 has a board with no columns, so there is nothing to
        // find, and k = 1 and 2 get board poses of their own; the pose given here is replaced on
        // the next line.
        Scene scene = boardScene(scenetest::facingPose(0, 0, 0, 0, 0, 420), 0.0, 0.0);
        if (k == 0) scene.checkerboard.cols = 0;
        scene.checkerboard.pose = scenetest::facingPose(0, 0, 5.0 * k, -30.0 * k, 20.0, 380 + 30 * k);
        BgraImage image;
        std::string error;
        ASSERT_TRUE(sceneRenderFrame(scene, 0, &image, nullptr, &error)) << error;
        const std::string path = dir.file("face_on_" + std::to_string(k) + ".png");
        ASSERT_TRUE(imageWritePng(path, image, &error));
        (k == 0 ? blank : faceOn).push_back(path);
    }
    // A further face-on picture at a pose of its own, saved as face_on_3.png.
    Scene faceOnScene = boardScene(scenetest::facingPose(2, -3, 30, 40, 0, 450), 0.0, 0.0);
    BgraImage image;
    std::string error;
    ASSERT_TRUE(sceneRenderFrame(faceOnScene, 0, &image, nullptr, &error));
    ASSERT_TRUE(imageWritePng(dir.file("face_on_3.png"), image, &error));
    faceOn.push_back(dir.file("face_on_3.png"));
    // A text file with a .png name, to be refused as unreadable.
    testsupport::writeText(dir.file("notes.png"), "not a picture");

    // One output path for every case; after each refusal it must still not exist, so one case that
    // wrote it would fail every later check.
    const std::string out = dir.file("c.dat");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> images;
        const char* message;
    };
    // Valid options; the cases that use them fail only through their pictures.
    const std::vector<std::string> good = {"--board", kBoardArg, "--square", kSquareArg, "--out", out};
    const Case cases[] = {
        {"no board anywhere", good, {blank[0], blank[0], blank[0]}, "too few views"},
        {"too few views", good, views(false, 2), "at least 3"},
        {"all face-on", good, faceOn, "focal length is not determined"},
        {"unreadable picture", good, {view(0, false), dir.file("notes.png")}, "notes.png"},
        {"missing picture", good, {dir.file("none.png")}, "none.png"},
        {"no --out", {"--board", kBoardArg, "--square", kSquareArg}, views(false, 3), "--out"},
        {"no --board", {"--square", kSquareArg, "--out", out}, views(false, 3), "--board"},
        {"board of one row", {"--board", "9x1", "--square", "15", "--out", out}, views(false, 3),
         "COLSxROWS"},
        {"square of 0 mm", {"--board", kBoardArg, "--square", "0", "--out", out}, views(false, 3),
         "--square"},
        {"no pictures", good, {}, "pictures"},
        {"append to nothing", {"--board", kBoardArg, "--square", kSquareArg, "--out", out, "--append"},
         views(false, 3), "--append"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = calibrate(c.args, c.images);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // A picture without the board is named and skipped, not fatal.
    const auto skipped = calibrate(good, {blank[0], view(0, false), view(1, false), view(2, false),
                                          view(3, false)});
    EXPECT_EQ(skipped.exitCode, 0) << skipped.err;
    EXPECT_NE(skipped.out.find(blank[0] + ": no whole 11x8 board found, skipped"), std::string::npos)
        << skipped.out;
}

}  // namespace

namespace {

// OpenCV FileStorage YAML for a 640 x 480 camera with fx 600, centre (330.5, 236.25) and the five
// coefficients k1, k2, p1, p2 and a zero k3; fy is 600 unless a case passes another, such as -600
// for the refusal.
std::string openCvYaml(double k1, double k2, double p1, double p2, double fy = 600.0) {
    return "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n"
           "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
           "   data: [ 600., 0., 330.5, 0., " +
           std::to_string(fy) + ", 236.25, 0., 0., 1. ]\n" +
           "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 5\n   dt: d\n"
           "   data: [ " +
           std::to_string(k1) + ", " + std::to_string(k2) + ", " + std::to_string(p1) + ", " +
           std::to_string(p2) + ", 0. ]\n";
}

// repeated("<a>", 40000) makes the 40,000 unclosed XML elements used below.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Keys each nested one level deeper than the one before.
std::string indentedYaml(int levels) {
    // indentedYaml(3) gives the header and then k: at indents of 0, 1 and 2 spaces; the test asks
    // for 200 levels.
    std::string out = "%YAML:1.0\n---\n";
    for (int i = 0; i < levels; ++i) out += std::string(i, ' ') + "k:\n";
    return out;
}

}  // namespace

// Imports OpenCV calibrations and judges them by projection: a pure k1 model must match, extra
// terms must show as a reported disagreement, malformed input must be refused without output, and
// a very large frame must still import.
TEST(CalibrateImport, OpenCvCalibrationsBecomeOursByProjection) {
    TempDir dir;
    // k1 alone with square pixels is our model exactly: r (1 + k1 r^2) in
    // focal units is r (1 - p r^2) in pixels with p = -k1 / f^2.
    testsupport::writeText(dir.file("radial.yml"), openCvYaml(-0.125, 0.0, 0.0, 0.0));
    auto result =
        runCommand({kCalibTool, "import", dir.file("radial.yml"), "--out", dir.file("r.dat")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    CameraParam imported, exact;
    ASSERT_EQ(arCameraParamLoad(dir.file("r.dat").c_str(), 1, &imported), 0);
    exact.width = 640;
    exact.height = 480;
    // The same matrix as the YAML's, written as three rows of four.
    exact.projection = {{{600.0, 0.0, 330.5, 0.0}, {0.0, 600.0, 236.25, 0.0}, {0.0, 0.0, 1.0, 0.0}}};
    // The first two entries repeat the centre 330.5, 236.25, the last is the scale of 1, and the
    // third is p scaled by 1e8: 0.125 / 600^2 = 3.472e-7, times 1e8 is about 34.72.
    exact.distortion = {330.5, 236.25, 0.125 / (600.0 * 600.0) * 1e8, 1.0};
    double median, worst;
    calibProjectionDifference(exact, imported, 8.0, &median, &worst);
    EXPECT_LT(worst, 0.01);
    // The tool's own report of its disagreement must begin within 0.0, that is under 0.1 px.
    EXPECT_NE(result.out.find("within 0.0"), std::string::npos) << result.out;

    // Terms our model lacks show up as the reported disagreement. The XML
    // form reads the same.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<opencv_storage>\n<image_width>640</image_width>\n"
        "<image_height>480</image_height>\n<camera_matrix type_id=\"opencv-matrix\">\n"
        "<rows>3</rows><cols>3</cols><dt>d</dt>\n<data>600. 0. 330.5 0. 600. 236.25 0. 0. 1.</data>"
        "</camera_matrix>\n<distortion_coefficients type_id=\"opencv-matrix\">\n"
        "<rows>5</rows><cols>1</cols><dt>d</dt>\n<data>-0.125 0.08 0.002 -0.001 0.</data>"
        "</distortion_coefficients>\n</opencv_storage>\n";
    testsupport::writeText(dir.file("full.xml"), xml);
    result = runCommand({kCalibTool, "import", dir.file("full.xml"), "--out", dir.file("f.dat")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::smatch m;
    // The reported figure must be clearly non-zero, above 0.05 px, since k2, p1 and p2 have no
    // counterpart in the one-term model, yet stay under 5 px.
    ASSERT_TRUE(std::regex_search(result.out, m, std::regex("within ([0-9.]+) px"))) << result.out;
    EXPECT_GT(std::stod(m[1]), 0.05);
    EXPECT_LT(std::stod(m[1]), 5.0);

    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // Each text is written as bad.yml and imported. The no-image-size case keeps the first 14
    // characters, %YAML:1.0 and ---, and resumes at camera_matrix, dropping both size lines. The
    // two matrix cases rewrite cols: 5, the distortion matrix's, since the camera matrix says
    // cols: 3. The NUL-byte text is built with an explicit length of 79 so the bytes after its
    // first NUL are kept.
    const Case cases[] = {
        {"not OpenCV's format", "camera: my webcam\n", "bad.yml"},
        {"no camera matrix",
         "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n", "no camera_matrix"},
        {"no image size", openCvYaml(0.1, 0, 0, 0).substr(0, 14) +
                              openCvYaml(0.1, 0, 0, 0).substr(openCvYaml(0.1, 0, 0, 0).find("camera_matrix")),
         "image_width"},
        {"negative focal length", openCvYaml(0.1, 0, 0, 0, -600.0), "positive focal"},
        // OpenCV's reader would overflow its stack on these, or spin for ever on
        // the base64: they never reach it.
        {"YAML nested 40,000 deep", "%YAML:1.0\n---\nimage_width: " + std::string(40000, '['),
         "nested deeper than 16 levels"},
        {"XML nested 40,000 deep",
         "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + repeated("<a>", 40000),
         "nested deeper than 16 levels"},
        {"YAML nested by indentation", indentedYaml(200), "nested deeper than 16 levels"},
        {"a !!binary scalar", "%YAML:1.0\n---\nimage_width: !!binary |\n  AAAAAAAA\n", "binary"},
        // A NUL byte sent OpenCV's XML reader past the end of the text.
        {"a matrix whose column count is not a number (found by fuzzing)",
         std::string(openCvYaml(0.1, 0, 0, 0)).replace(
             openCvYaml(0.1, 0, 0, 0).find("cols: 5"), 7, "cols: ."),
         "not a matrix of at most 16 x 16"},
        {"a matrix of a million columns",
         std::string(openCvYaml(0.1, 0, 0, 0)).replace(
             openCvYaml(0.1, 0, 0, 0).find("cols: 5"), 7, "cols: 1000000"),
         "not a matrix of at most 16 x 16"},
        {"a NUL byte in XML (found by fuzzing)",
         std::string("<?xml version=\x00\x00\x00\x00\x00\x00\x00\xc3\xff\xff\xff]z]]]]]idTh>\xffo\x00_coeffi>d<>\xffo\x02_coeffi>d<e_][width>\n<i>\n", 79),
         "not a text file"},
    };
    // bad.yml is reused by every case; each must exit with 1, name its problem on stderr and leave
    // b.dat uncreated. The first case's expected message is just the file name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeText(dir.file("bad.yml"), c.text);
        result = runCommand({kCalibTool, "import", dir.file("bad.yml"), "--out", dir.file("b.dat")});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("b.dat")));
    }

    // A frame as large as a calibration can be is sampled as finely as the
    // fit needs, not at every 8 pixels (which took 9 s and 1.9 GB).
    std::string large = openCvYaml(0.0, 0.0, 0.0, 0.0);
    // image_width: 640 is 16 characters and image_height: 480 is 17, so each replace swaps exactly
    // that text for the 16384 x 12288 size.
    large.replace(large.find("image_width: 640"), 16, "image_width: 16384");
    large.replace(large.find("image_height: 480"), 17, "image_height: 12288");
    testsupport::writeText(dir.file("large.yml"), large);
    result = runCommand({kCalibTool, "import", dir.file("large.yml"), "--out", dir.file("l.dat")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(arCameraParamLoad(dir.file("l.dat").c_str(), 1, &imported), 0);
    // The size goes through the import unchanged.
    EXPECT_EQ(imported.width, 16384);
    EXPECT_EQ(imported.height, 12288);
}
