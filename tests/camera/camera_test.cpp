/*
 * Tests reading, validating, rescaling and choosing camera calibration records, and the distortion
 * mapping between ideal and observed pixels. Each case builds a record with sampleCamera, alters
 * it, and lays it out with encodeRecords as back-to-back fixed-size records written by
 * arCameraParamEncode. The bytes go into a TempDir file whose path is passed to arCameraParamLoad,
 * arCameraParamRead or arCameraParamLoadAll. Loaded records are compared with expectSameParam,
 * which demands exact equality, so encoding then loading must give back every double unchanged.
 * The distortion array holds centre x, centre y, factor and scale in that order, as the Distortion
 * tests index it.
 */
#include "morun/camera.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

// Defaults to 640x480; the intrinsic has a small skew, and the distortion centre lies near the
// principal point with factor 38 and scale 0.998, values that load successfully.
CameraParam sampleCamera(int width = 640, int height = 480) {
    CameraParam p;
    p.width = width;
    p.height = height;
    p.projection = {{{701.25, 0.5, 318.5, 0.0}, {0.0, 699.75, 242.0, 0.0}, {0.0, 0.0, 1.0, 0.0}}};
    p.distortion = {319.0, 241.0, 38.0, 0.998};
    return p;
}

// Places record i at offset i·kCameraParamFileBytes and appends extraBytes of filler; the buffer
// starts as 0xab, so the filler is non-zero. With no records and 135 extra bytes the file is one
// byte short of a record.
std::vector<unsigned char> encodeRecords(const std::vector<CameraParam>& records,
                                         size_t extraBytes = 0) {
    std::vector<unsigned char> bytes(records.size() * kCameraParamFileBytes + extraBytes, 0xab);
    for (size_t i = 0; i < records.size(); ++i)
        arCameraParamEncode(records[i], &bytes[i * kCameraParamFileBytes]);
    return bytes;
}

// Exact comparisons, since a loaded record must equal the one that was encoded.
void expectSameParam(const CameraParam& a, const CameraParam& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(a.projection[r][c], b.projection[r][c]) << r << "," << c;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.distortion[i], b.distortion[i]) << i;
}

}  // namespace

TEST(CameraParamLoad, ReadsBigEndianFieldsByteForByte) {
    // 640 and 480 as big-endian int32, then 1.0 (3F F0 00 ..) as the first projection value.
    std::vector<unsigned char> bytes = encodeRecords({sampleCamera()});
    const unsigned char head[] = {0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x01, 0xE0};
    ASSERT_TRUE(std::equal(head, head + 8, bytes.begin()));
    // Writing the big-endian 1.0 into bytes 8 to 15 checks that the first projection double starts
    // right after the two ints and is read most significant byte first; the untouched fields must
    // still load as encoded.
    bytes[8] = 0x3f;
    bytes[9] = 0xf0;
    for (int i = 10; i < 16; ++i) bytes[i] = 0;
    TempDir dir;
    testsupport::writeFile(dir.file("c.dat"), bytes);
    CameraParam loaded;
    ASSERT_EQ(arCameraParamLoad(dir.file("c.dat").c_str(), 1, &loaded), 0);
    EXPECT_EQ(loaded.width, 640);
    EXPECT_EQ(loaded.height, 480);
    EXPECT_EQ(loaded.projection[0][0], 1.0);
    EXPECT_EQ(loaded.projection[1][1], 699.75);
    EXPECT_EQ(loaded.distortion[kDistScale], 0.998);
}

// Each case gives the records, trailing bytes, requested count and expected result: asking for
// more records than the file holds fails, bytes past the requested records are ignored, a file
// shorter than one record fails, and a count of 0 is rejected.
TEST(CameraParamLoad, RecordCountAgainstFileLength) {
    CameraParam second = sampleCamera(320, 240);
    second.distortion[kDistFactor] = 152.0;
    struct Case {
        const char* name;
        std::vector<CameraParam> records;
        size_t extra;
        int count;
        int result;
    };
    const Case cases[] = {
        {"one record, n=1", {sampleCamera()}, 0, 1, 0},
        {"one record, n=2", {sampleCamera()}, 0, 2, -1},
        {"200 bytes, n=1 ignores the tail", {sampleCamera()}, 64, 1, 0},
        {"two records, n=2", {sampleCamera(), second}, 0, 2, 0},
        {"135 bytes", {}, 135, 1, -1},
        {"n=0", {sampleCamera()}, 0, 0, -1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(dir.file("c.dat"), encodeRecords(c.records, c.extra));
        // Room for the largest count in the table.
        CameraParam loaded[2];
        ASSERT_EQ(arCameraParamLoad(dir.file("c.dat").c_str(), c.count, loaded), c.result);
        // Contents are checked only when the load succeeded, and only up to the requested count.
        for (int i = 0; c.result == 0 && i < c.count; ++i) expectSameParam(loaded[i], c.records[i]);
    }
    CameraParam unused;
    EXPECT_EQ(arCameraParamLoad(dir.file("missing.dat").c_str(), 1, &unused), -1);
}

TEST(CameraParamLoad, RefusesRecordsThatWouldBreakLaterArithmetic) {
    struct Case {
        const char* name;
        void (*spoil)(CameraParam&);
    };
    // Each case spoils one field of an otherwise valid record. The principal point values are half
    // a pixel past -width (-640.5) and past twice the height (960.5) of a 640x480 frame; the edge
    // record in RefusesWhatIsNotACalibrationFile loads at exactly -side and 2·side.
    const Case cases[] = {
        {"width 0", [](CameraParam& p) { p.width = 0; }},
        {"negative height", [](CameraParam& p) { p.height = -480; }},
        {"NaN in projection", [](CameraParam& p) { p.projection[1][2] = std::nan(""); }},
        {"infinite factor", [](CameraParam& p) { p.distortion[kDistFactor] = INFINITY; }},
        {"scale 0", [](CameraParam& p) { p.distortion[kDistScale] = 0.0; }},
        {"all-zero projection", [](CameraParam& p) { p.projection = {}; }},
        {"negative focal length", [](CameraParam& p) { p.projection[1][1] = -699.75; }},
        {"principal point a frame left of the frame",
         [](CameraParam& p) { p.projection[0][2] = -640.5; }},
        {"principal point a frame below the frame",
         [](CameraParam& p) { p.projection[1][2] = 960.5; }},
        {"width past the largest frame", [](CameraParam& p) { p.width = kCameraMaxFrameSide + 1; }},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraParam bad = sampleCamera();
        c.spoil(bad);
        testsupport::writeFile(dir.file("c.dat"), encodeRecords({bad}));
        // The output is first filled with a 1x1 record, so a width still 1 afterwards shows the
        // failing record was not written into it.
        CameraParam loaded = sampleCamera(1, 1);
        EXPECT_EQ(arCameraParamLoad(dir.file("c.dat").c_str(), 1, &loaded), -1);
        EXPECT_EQ(loaded.width, 1) << "the failing record is not stored";
    }
}

// Going from 320 to 640 wide doubles the first two projection rows and the distortion centre,
// divides the factor by 4, the square of the ratio, since it multiplies a squared radius, and
// leaves the third row and the scale alone.
TEST(CameraParamResize, ScalesByTheWidthRatioOnly) {
    const CameraParam small = sampleCamera(320, 240);
    CameraParam big;
    ASSERT_EQ(arCameraParamResize(small, 640, 480, &big), 0);
    EXPECT_EQ(big.width, 640);
    EXPECT_EQ(big.height, 480);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(big.projection[0][c], 2 * small.projection[0][c]);
        EXPECT_EQ(big.projection[1][c], 2 * small.projection[1][c]);
        EXPECT_EQ(big.projection[2][c], small.projection[2][c]);
    }
    EXPECT_EQ(big.distortion[kDistCentreX], 2 * small.distortion[kDistCentreX]);
    EXPECT_EQ(big.distortion[kDistCentreY], 2 * small.distortion[kDistCentreY]);
    EXPECT_EQ(big.distortion[kDistFactor], small.distortion[kDistFactor] / 4);
    EXPECT_EQ(big.distortion[kDistScale], small.distortion[kDistScale]);

    // Another aspect ratio with the same width changes nothing but the size.
    const CameraParam vga = sampleCamera();
    CameraParam wide;
    // Same width, different height: the ratio is 1, so only the height differs.
    ASSERT_EQ(arCameraParamResize(vga, 640, 360, &wide), 0);
    EXPECT_EQ(wide.height, 360);
    // The height is restored so every other field can be compared exactly with the source.
    wide.height = 480;
    expectSameParam(wide, vga);
}

// At the centre the offset is zero, so both directions return the centre exactly, whatever the
// factor and scale.
TEST(Distortion, CentreMapsToItself) {
    const CameraDistortion dist = sampleCamera().distortion;
    double x, y;
    arCameraIdealToObserved(dist, dist[0], dist[1], &x, &y);
    EXPECT_EQ(x, dist[0]);
    EXPECT_EQ(y, dist[1]);
    arCameraObservedToIdeal(dist, dist[0], dist[1], &x, &y);
    EXPECT_EQ(x, dist[0]);
    EXPECT_EQ(y, dist[1]);
}

TEST(Distortion, FactorZeroIsAPlainScaling) {
    // With factor 0 only the scale acts: ideal (340, 180) lies (40, -20) from the centre, times
    // 0.5 gives (20, -10), so observed is (320, 190); the inverse divides by 0.5 to get back.
    const CameraDistortion dist = {300.0, 200.0, 0.0, 0.5};
    double x, y;
    arCameraIdealToObserved(dist, 340.0, 180.0, &x, &y);
    EXPECT_DOUBLE_EQ(x, 320.0);
    EXPECT_DOUBLE_EQ(y, 190.0);
    arCameraObservedToIdeal(dist, 320.0, 190.0, &x, &y);
    EXPECT_DOUBLE_EQ(x, 340.0);
    EXPECT_DOUBLE_EQ(y, 180.0);
}

TEST(Distortion, BarrelPullsTowardsTheCentre) {
    const CameraDistortion dist = sampleCamera().distortion;
    double x, y;
    // From ideal (0, 0): offsets -319·0.998 ≈ -318.36 and -241·0.998 ≈ -240.52, r² ≈ 159203, d ≈ 1
    // - 38e-8·159203 ≈ 0.9395, so observed ≈ (19.9, 15.0), inside the frame.
    arCameraIdealToObserved(dist, 0.0, 0.0, &x, &y);
    // Both offsets shrink by the same factor d = 1 - p r^2 < 1.
    const double ox = (0.0 - dist[0]) * dist[3], oy = (0.0 - dist[1]) * dist[3];
    const double d = 1.0 - dist[2] * 1e-8 * (ox * ox + oy * oy);
    EXPECT_DOUBLE_EQ(x, dist[0] + ox * d);
    EXPECT_DOUBLE_EQ(y, dist[1] + oy * d);
    EXPECT_GT(x, 0.0);
    EXPECT_GT(y, 0.0);
}

TEST(Distortion, RoundTripIsCloseButNotExact) {
    // Strong barrel distortion (10% at the frame corners): three Newton steps fall
    // measurably short of the exact root there.
    const CameraDistortion dist = {320.0, 240.0, 60.0, 1.0};
    // A grid every 16 pixels, 40 by 30 points; at corner (0, 0) r² = 320² + 240² = 160000 and
    // 60e-8·160000 = 0.096. Observed to ideal to observed must stay within 0.05 pixel, yet must
    // not come back exact.
    double worst = 0.0;
    for (int y = 0; y < 480; y += 16) {
        for (int x = 0; x < 640; x += 16) {
            double ix, iy, ox, oy;
            arCameraObservedToIdeal(dist, x, y, &ix, &iy);
            arCameraIdealToObserved(dist, ix, iy, &ox, &oy);
            worst = std::max(worst, std::hypot(ox - x, oy - y));
        }
    }
    EXPECT_LT(worst, 0.05);
    EXPECT_GT(worst, 0.0);
}

TEST(CameraParamLoad, RefusesWhatIsNotACalibrationFile) {
    TempDir dir;
    // 210 bytes of text: its first 136 bytes decode to a record of nonsense.
    std::string text;
    while (text.size() < 210) text += "# camera calibration, see the README\n";
    text.resize(210);
    testsupport::writeText(dir.file("text.dat"), text);
    // A FIFO with no writer would block an open for reading; the five-second bound catches a
    // loader that waits on it.
    ASSERT_EQ(mkfifo(dir.file("fifo.dat").c_str(), 0600), 0);
    for (const std::string name : {"text.dat", "fifo.dat"}) {
        SCOPED_TRACE(name);
        const auto start = std::chrono::steady_clock::now();
        CameraParam loaded;
        EXPECT_EQ(arCameraParamLoad(dir.file(name).c_str(), 1, &loaded), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
            << "a FIFO is refused, not waited on";
    }
    // The edges of the plausible range still load.
    CameraParam edge = sampleCamera();
    // Largest frame, with the principal point at -side in x and 2·side in y, the limits that still
    // load.
    edge.width = edge.height = kCameraMaxFrameSide;
    edge.projection[0][2] = -kCameraMaxFrameSide;
    edge.projection[1][2] = 2.0 * kCameraMaxFrameSide;
    testsupport::writeFile(dir.file("edge.dat"), encodeRecords({edge}));
    CameraParam loaded;
    EXPECT_EQ(arCameraParamLoad(dir.file("edge.dat").c_str(), 1, &loaded), 0);
}

// A failure names the file and says why, in the libraries' one error form.
TEST(CameraParamRead, SaysWhyAFileDoesNotLoad) {
    TempDir dir;
    CameraParam badScale = sampleCamera();
    badScale.distortion[kDistScale] = 0.0;
    testsupport::writeFile(dir.file("short.dat"), encodeRecords({}, 135));
    testsupport::writeFile(dir.file("second.dat"), encodeRecords({sampleCamera(), badScale}));
    ASSERT_EQ(mkfifo(dir.file("fifo.dat").c_str(), 0600), 0);
    struct Case {
        std::string path;
        int maxRecords;
        morun::ErrorCode code;
        std::string reason;
    };
    // Reasons are matched as whole strings. Record numbers in messages count from 0, so the
    // spoiled second record is "record 1", and a maxRecords of 0 falls outside the accepted 1 to
    // 64.
    const Case cases[] = {
        {dir.file("missing.dat"), 1, morun::ErrorCode::FileNotFound,
         "cannot read " + dir.file("missing.dat") + ": no such file"},
        {dir.file("fifo.dat"), 1, morun::ErrorCode::FileNotFound,
         "cannot read " + dir.file("fifo.dat") + ": is a FIFO"},
        {dir.file("short.dat"), 1, morun::ErrorCode::BadFile,
         dir.file("short.dat") + ": shorter than one 136-byte record"},
        {dir.file("second.dat"), 2, morun::ErrorCode::BadCalibration,
         dir.file("second.dat") +
             " record 1: not a usable calibration: the distortion scale must not be 0"},
        {dir.file("second.dat"), 0, morun::ErrorCode::InvalidArgument,
         "a calibration file holds 1 to 64 records"},
    };
    // Every case must fail with the expected code and reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto records = arCameraParamRead(c.path.c_str(), c.maxRecords);
        ASSERT_FALSE(records.ok());
        EXPECT_EQ(records.error().code, c.code);
        EXPECT_EQ(records.error().reason, c.reason);
    }
    // The first record alone is fine: reading stops at maxRecords.
    const auto first = arCameraParamRead(dir.file("second.dat").c_str(), 1);
    ASSERT_TRUE(first.ok()) << first.error().reason;
    ASSERT_EQ(first->size(), 1u);
    expectSameParam((*first)[0], sampleCamera());
}

// A file with a record per capture size: the size that matches is used as it
// is; any other size gets the first record rescaled, and a differing aspect
// ratio is reported.
TEST(CameraParamForCapture, PicksTheRecordOfTheCaptureSize) {
    const std::vector<CameraParam> records = {sampleCamera(640, 480), sampleCamera(1280, 720),
                                              sampleCamera(320, 240)};
    TempDir dir;
    testsupport::writeFile(dir.file("c.dat"), encodeRecords(records, 100));
    CameraParam loaded[kCameraMaxRecords];
    int count = 0;
    ASSERT_EQ(arCameraParamLoadAll(dir.file("c.dat").c_str(), loaded, kCameraMaxRecords, &count),
              0);
    ASSERT_EQ(count, 3);  // the 100 bytes after the last record are no record
    struct Case {
        int width, height;
        int record;  // used as it is; -1: the first, rescaled
        bool aspectDiffers;
    };
    // 800x600 has the same 4:3 shape as 640x480, so the first record is rescaled with no aspect
    // report; 1920x1080 also gets the first record rescaled with a report, even though a 1280x720
    // record of the same shape exists, and 640x360 likewise.
    const Case cases[] = {{1280, 720, 1, false}, {320, 240, 2, false}, {640, 480, 0, false},
                          {800, 600, -1, false}, {1920, 1080, -1, true}, {640, 360, -1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        CameraParam chosen;
        // Starts opposite to the expected flag, so a call that leaves the flag unwritten fails the
        // check.
        bool aspectDiffers = !c.aspectDiffers;
        ASSERT_EQ(arCameraParamForCapture(loaded, count, c.width, c.height, &chosen, &aspectDiffers),
                  0);
        EXPECT_EQ(aspectDiffers, c.aspectDiffers);
        if (c.record >= 0) {
            expectSameParam(chosen, records[c.record]);
        } else {
            CameraParam rescaled;
            // The expected record is built the same way, by resizing the first record.
            arCameraParamResize(records[0], c.width, c.height, &rescaled);
            expectSameParam(chosen, rescaled);
        }
    }
    // At capacity the rest of the file is not read; a bad record is refused.
    ASSERT_EQ(arCameraParamLoadAll(dir.file("c.dat").c_str(), loaded, 2, &count), 0);
    EXPECT_EQ(count, 2);
    CameraParam bad = sampleCamera(800, 600);
    bad.distortion[kDistScale] = 0.0;
    testsupport::writeFile(dir.file("bad.dat"), encodeRecords({records[0], bad}));
    // One bad record makes the whole load fail, not only that record.
    EXPECT_EQ(arCameraParamLoadAll(dir.file("bad.dat").c_str(), loaded, kCameraMaxRecords, &count),
              -1);
    // 135 zero bytes, one short of a record.
    testsupport::writeFile(dir.file("short.dat"), std::vector<unsigned char>(135, 0));
    EXPECT_EQ(
        arCameraParamLoadAll(dir.file("short.dat").c_str(), loaded, kCameraMaxRecords, &count), -1);
}
