// Capture against real GStreamer sources: videotestsrc and PNG sequences the
// tests write themselves.
#include "morun/video.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tool_common.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::TempDir;

// An open capture, closed when it goes.
class Capture {
public:
    // Takes ownership of the handle, which may be null: tests construct first and then assert
    // get() is not null, so the destructor can end up calling videoClose(nullptr), which the first
    // test shows returns normally.
    explicit Capture(VideoCapture* capture) : capture_(capture) {}
    ~Capture() { videoClose(capture_); }
    // Copying is deleted so each handle has exactly one wrapper and is closed once.
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    VideoCapture* get() const { return capture_; }

private:
    VideoCapture* capture_;
};

// The first byte of the frame videoGetImage hands out, or null when none is
// new; the view must have the negotiated size and whole BGRA rows.
using FramePixels = const uint8_t*;
// Each frame handed out is checked against the size videoInqSize reports and against BGRA format,
// so a frame of another size would fail here rather than be read out of bounds.
FramePixels newestFrame(VideoCapture* capture) {
    const ImageView view = videoGetImage(capture);
    // Null data means no frame arrived since the previous call, which the newest-frame test
    // depends on.
    if (!view.data) return nullptr;
    int width = 0, height = 0;
    EXPECT_EQ(videoInqSize(capture, &width, &height), 0);
    EXPECT_TRUE(imageViewIsUsable(view));
    EXPECT_EQ(view.format, PixelFormat::Bgra);
    EXPECT_EQ(view.width, width);
    EXPECT_EQ(view.height, height);
    return view.data;
}

// Polls for up to `waitMs` for a frame.
FramePixels waitForFrame(VideoCapture* capture, int waitMs = 3000) {
    // The deadline is fixed once, and the loop checks every 2 ms. With the 3000 ms default, a
    // source that never delivers costs the caller about three seconds before null comes back.
    const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
    while (Clock::now() < end) {
        if (FramePixels frame = newestFrame(capture)) return frame;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Null after the deadline lets callers ASSERT_NE and stop the test instead of reading pixels.
    return nullptr;
}

// Frame i of a sequence is uniform, with blue = 10 i, green = 200 - 10 i, red = 7.
void writeSequence(const TempDir& dir, int count, int width, int height, int resizeFrom = -1) {
    for (int i = 0; i < count; ++i) {
        BgraImage image;
        // From index resizeFrom on, frames are half size. With 64x48 and resizeFrom 3, frames 0 to
        // 2 are 64x48 and frames 3 to 5 are 32x24; the default of -1 keeps every frame full size.
        image.width = (resizeFrom >= 0 && i >= resizeFrom) ? width / 2 : width;
        image.height = (resizeFrom >= 0 && i >= resizeFrom) ? height / 2 : height;
        // Four bytes a pixel, stored in B, G, R, A order to match what the capture hands back.
        image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
        for (size_t p = 0; p < image.pixels.size(); p += 4) {
            // Worked example: frame 5 gets blue 50 and green 150. For the at most 20 frames
            // written here, blue stays at or below 190 and green at or above 10, so no byte wraps
            // and frameIndex recovers i.
            image.pixels[p + 0] = static_cast<uint8_t>(10 * i);
            image.pixels[p + 1] = static_cast<uint8_t>(200 - 10 * i);
            image.pixels[p + 2] = 7;
            image.pixels[p + 3] = 255;
        }
        char name[32];
        // The names are 0000.png, 0001.png and so on, matching the %04d pattern that
        // sequenceSource passes to multifilesrc.
        std::snprintf(name, sizeof name, "%04d.png", i);
        std::string error;
        ASSERT_TRUE(imageWritePng(dir.file(name), image, &error)) << error;
    }
}

// The caps give the PNG stream a frame rate, so frame i carries a timestamp of i * 1000 / fps ms;
// the batch and newest-delivery tests check exactly this. With loop set, the description also asks
// multifilesrc to loop.
std::string sequenceSource(const TempDir& dir, int fps, bool loop = false) {
    return "multifilesrc location=" + dir.file("%04d.png") + (loop ? " loop=true" : "") +
           " caps=image/png,framerate=" + std::to_string(fps) + "/1 ! pngdec";
}

// Inverts blue = 10 i: a first byte of 50 gives index 5.
int frameIndex(FramePixels frame) {
    return frame[0] / 10;
}

}  // namespace

// Opens two solid-colour test sources at once and checks their negotiated sizes, pixel bytes,
// independence and the calls that must reject a null handle.
TEST(Video, TestSourceGivesBgraFramesOfTheNegotiatedSize) {
    // foreground-color is ARGB: red 0x33, green 0x66, blue 0x99.
    const Capture capture(videoOpenDescription("videotestsrc pattern=solid-color foreground-color=0xff336699 ! "
                                   "video/x-raw,width=320,height=240,framerate=30/1"));
    ASSERT_NE(capture.get(), nullptr);
    int width = 0, height = 0;
    ASSERT_EQ(videoInqSize(capture.get(), &width, &height), 0);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    // No frame exists before videoCapStart, even though the size is already known.
    EXPECT_EQ(newestFrame(capture.get()), nullptr) << "no frames before capture starts";
    ASSERT_EQ(videoCapStart(capture.get()), 0);
    FramePixels frame = waitForFrame(capture.get());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(videoSourceEnded(capture.get()), 0) << "a test source never ends";
    // Checks the first pixel and the last one; 320 * 240 * 4 - 4 = 307196 is where the last BGRA
    // pixel starts.
    for (size_t offset : {size_t{0}, size_t{320 * 240 * 4 - 4}}) {
        // An ARGB colour of 0xff336699 arrives as bytes 0x99, 0x66, 0x33, 0xff in BGRA order.
        EXPECT_EQ(frame[offset + 0], 0x99);
        EXPECT_EQ(frame[offset + 1], 0x66);
        EXPECT_EQ(frame[offset + 2], 0x33);
        EXPECT_EQ(frame[offset + 3], 0xff);
    }
    // A second capture at once: each has its own source, size and frames.
    {
        const Capture other(videoOpenDescription(
            "videotestsrc pattern=solid-color foreground-color=0xff102030 ! "
            "video/x-raw,width=64,height=48,framerate=30/1"));
        ASSERT_NE(other.get(), nullptr);
        int otherWidth = 0, otherHeight = 0;
        ASSERT_EQ(videoInqSize(other.get(), &otherWidth, &otherHeight), 0);
        EXPECT_EQ(otherWidth, 64);
        EXPECT_EQ(otherHeight, 48);
        ASSERT_EQ(videoCapStart(other.get()), 0);
        FramePixels otherFrame = waitForFrame(other.get());
        ASSERT_NE(otherFrame, nullptr);
        EXPECT_EQ(otherFrame[0], 0x30);
        EXPECT_EQ(frame[0], 0x99) << "the first capture's frame is untouched";
    }
    EXPECT_EQ(videoCapNext(capture.get()), 0);
    EXPECT_EQ(videoCapStop(capture.get()), 0);
    // Each call given a null handle returns -1, and videoClose accepts null.
    EXPECT_EQ(videoInqSize(nullptr, &width, &height), -1);
    EXPECT_EQ(videoCapStart(nullptr), -1);
    videoClose(nullptr);
}

// A live test source must also open, report its size and deliver within the wait.
TEST(Video, LiveSourceOpensAndDelivers) {
    const Capture capture(videoOpenDescription(
                  "videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=30/1"));
    ASSERT_NE(capture.get(), nullptr);
    int width = 0, height = 0;
    ASSERT_EQ(videoInqSize(capture.get(), &width, &height), 0);
    EXPECT_EQ(width, 160);
    ASSERT_EQ(videoCapStart(capture.get()), 0);
    EXPECT_NE(waitForFrame(capture.get()), nullptr);
}

TEST(Video, HandsOutTheNewestFrameOnlyAndKeepsItUntilCapNext) {
    TempDir dir;
    writeSequence(dir, 20, 64, 48);
    VideoError error;
    // A config path that does not exist gives null, and the message names the capture config.
    EXPECT_EQ(videoOpen(dir.file("none.conf").c_str(), VideoDelivery::Newest, &error), nullptr);
    EXPECT_NE(error.message.find("capture config"), std::string::npos) << error.message;
    // The config file has a full comment line and a trailing comment. videoOpen has to strip both,
    // as the config-text test shows, before the sequence pipeline can open.
    testsupport::writeText(dir.file("capture.conf"), "# a PNG sequence at 10 frames a second\n" +
                                                         sequenceSource(dir, 10) +
                                                         "  # trailing comment\n");
    // The one-argument videoOpen is used here, and the rest of the test checks it behaves as
    // newest-frame delivery.
    const Capture capture(videoOpen(dir.file("capture.conf").c_str()));
    ASSERT_NE(capture.get(), nullptr);
    int width = 0, height = 0;
    ASSERT_EQ(videoInqSize(capture.get(), &width, &height), 0);
    ASSERT_EQ(width, 64);
    ASSERT_EQ(height, 48);
    ASSERT_EQ(videoCapStart(capture.get()), 0);

    // Frames arrive every 100 ms; after 450 ms a queue would still hand out frame 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    FramePixels first = newestFrame(capture.get());
    ASSERT_NE(first, nullptr);
    const int firstIndex = frameIndex(first);
    // At 10 frames a second, frames 0 to 4 have arrived after 450 ms. Requiring at least 3 leaves
    // room for start-up delay while still ruling out a queue that hands out frame 0.
    EXPECT_GE(firstIndex, 3);
    EXPECT_EQ(newestFrame(capture.get()), nullptr) << "nothing new arrived since the last call";
    // Keeps the whole 64x48 BGRA frame (12288 bytes) so the old pointer can be compared once a
    // newer frame has arrived.
    const std::vector<uint8_t> firstCopy(first, first + 64 * 48 * 4);

    FramePixels second = waitForFrame(capture.get());
    ASSERT_NE(second, nullptr);
    EXPECT_GT(frameIndex(second), firstIndex);
    EXPECT_TRUE(std::equal(firstCopy.begin(), firstCopy.end(), first))
        << "the first frame stays valid";
    // The green byte matches the formula for the same index as blue, so the bytes come from one
    // picture and not a mix of two.
    EXPECT_EQ(second[1], 200 - 10 * frameIndex(second));
    EXPECT_EQ(second[2], 7);
    EXPECT_EQ(videoCapNext(capture.get()), 0);
}

// Writes three 64x48 frames and then three 32x24 frames at 30 frames a second, and checks that
// only the full-size ones are handed out before the source ends.
TEST(Video, EndedSourceAndFramesOfAnotherSizeYieldNull) {
    TempDir dir;
    writeSequence(dir, 6, 64, 48, /*resizeFrom*/ 3);
    const Capture capture(videoOpenDescription(sequenceSource(dir, 30).c_str()));
    ASSERT_NE(capture.get(), nullptr);
    ASSERT_EQ(videoCapStart(capture.get()), 0);
    std::vector<int> seen;
    const auto end = Clock::now() + std::chrono::milliseconds(800);
    while (Clock::now() < end) {
        if (FramePixels frame = newestFrame(capture.get())) seen.push_back(frameIndex(frame));
        // Releasing after every poll lets each following frame through, so a frame of the wrong
        // size would have every chance to show up.
        videoCapNext(capture.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ASSERT_FALSE(seen.empty());
    // Indices 3 to 5 are the 32x24 frames; none may appear while the negotiated size is 64x48.
    for (int index : seen) EXPECT_LT(index, 3) << "a 32x24 frame was handed out as 64x48";
    EXPECT_EQ(newestFrame(capture.get()), nullptr);
    // At 30 frames a second, all six frames are past well inside 800 ms, so the source must report
    // 1 for ended and offer nothing new.
    EXPECT_EQ(videoSourceEnded(capture.get()), 1);
}

TEST(Video, ConfigTextBecomesOneLineDescription) {
    // Each case gives config text, the expected return value and, on success, the one-line
    // description.
    struct Case {
        const char* name;
        std::string text;
        int result;
        std::string description;  // when result is 0
    };
    // The expected outputs show the rules: every CR or LF becomes one space, and # removes text up
    // to the line end but not the line end itself. For example, "#a\rb#c\nd" becomes " b d". A
    // result with only blanks, an empty text, a NUL byte or a text longer than
    // kVideoMaxConfigBytes returns -1.
    const Case cases[] = {
        {"comments and CR-LF", "# camera\r\nv4l2src device=/dev/video0 # ours\r\n  ! videoflip\n",
         0, "  v4l2src device=/dev/video0     ! videoflip "},
        {"no final line end", "videotestsrc", 0, "videotestsrc"},
        {"comment runs to the line end only", "#a\rb#c\nd", 0, " b d"},
        {"blanks and comments only", " \t\r\n# x\n", -1, ""},
        {"empty", "", -1, ""},
        {"NUL byte", std::string("videotestsrc\0 ! x", 18), -1, ""},
        {"at the size limit", std::string(kVideoMaxConfigBytes - 1, ' ') + "v", 0,
         std::string(kVideoMaxConfigBytes - 1, ' ') + "v"},
        {"past the size limit", std::string(kVideoMaxConfigBytes, ' ') + "v", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sentinel shows the output is written only when the result is 0 and is left alone on
        // failure.
        std::string description = "untouched";
        ASSERT_EQ(videoConfigToDescription(c.text, &description), c.result);
        EXPECT_EQ(description, c.result == 0 ? c.description : "untouched");
    }
}

// Every bad config or pipeline must give null with a reason, and must do so without blocking the
// caller much past the open time limit.
TEST(Video, BadSourcesFailWithinTheOpenLimit) {
    TempDir dir;
    testsupport::writeText(dir.file("empty.conf"), "");
    testsupport::writeText(dir.file("comments.conf"), "# only a comment\n   \n# and another\n");
    testsupport::writeText(dir.file("nodevice.conf"), "v4l2src device=/dev/morun-no-such-camera\n");
    // Opening a FIFO for reading blocks until some writer opens it, and there is no writer here.
    // The case passes only if videoOpen returns null without waiting for one.
    ASSERT_EQ(mkfifo(dir.file("fifo.conf").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string config;
        std::string description;
    };
    const Case cases[] = {
        {"missing config", dir.file("missing.conf"), ""},
        {"empty config", dir.file("empty.conf"), ""},
        {"comments only", dir.file("comments.conf"), ""},
        {"a FIFO, not a file", dir.file("fifo.conf"), ""},
        {"a folder, not a file", dir.path().string(), ""},
        {"no device", dir.file("nodevice.conf"), ""},
        {"unknown element", "", "morun-no-such-element"},
        {"bad syntax", "", "videotestsrc ! ! !"},
        {"missing file", "", "filesrc location=" + dir.file("none.mkv") + " ! decodebin"},
        {"never a frame", "", "videotestsrc ! identity drop-probability=1.0"},
        {"live, never a frame", "", "videotestsrc is-live=true ! identity drop-probability=1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        VideoError error;
        // An empty config selects the description path; otherwise the config file is opened.
        VideoCapture* const capture =
            c.config.empty()
                ? videoOpenDescription(c.description.c_str(), VideoDelivery::Newest, &error)
                : videoOpen(c.config.c_str(), VideoDelivery::Newest, &error);
        // Only the open is timed, so the bound covers opening alone.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(capture, nullptr);
        EXPECT_FALSE(error.message.empty()) << "the reason comes back";
        // Not a speed check: only that a bad source never hangs the caller.
        EXPECT_LT(ms, kVideoOpenTimeoutMs + 3000);
        // The capture is expected to be null here, and videoClose accepts that.
        videoClose(capture);
    }
}

// In batch delivery a reader slower than the source still gets all 12 frames, each once, in order,
// with matching indices and timestamps.
TEST(Video, BatchDeliversEveryFrameOnceInOrderToASlowReader) {
    TempDir dir;
    writeSequence(dir, 12, 64, 48);
    // One frame per 10 s: paced, this would take two minutes.
    const Capture capture(videoOpenDescription(sequenceSource(dir, 30).c_str(), VideoDelivery::Batch));
    ASSERT_NE(capture.get(), nullptr);
    // A multifilesrc sequence is not live, and the call reports 0.
    EXPECT_EQ(videoSourceIsLive(capture.get()), 0);
    ASSERT_EQ(videoCapStart(capture.get()), 0);
    std::vector<int> pictures;
    std::vector<long long> indices;
    std::vector<double> ptsMs;
    const auto end = Clock::now() + std::chrono::seconds(20);
    // The loop stops at end of source; the 20 s deadline only guards against a hang.
    while (videoSourceEnded(capture.get()) != 1 && Clock::now() < end) {
        FramePixels frame = newestFrame(capture.get());
        if (!frame) continue;
        VideoFrameInfo info;
        ASSERT_EQ(videoLastFrameInfo(capture.get(), &info), 0);
        pictures.push_back(frameIndex(frame));
        indices.push_back(info.index);
        ptsMs.push_back(info.hasPts ? info.ptsMs : -1.0);
        // Slower than the source's 30 frames a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        // Releasing the frame after the wait is what lets batch delivery move on to the next one.
        videoCapNext(capture.get());
    }
    ASSERT_EQ(pictures.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(pictures[i], i);
        EXPECT_EQ(indices[i], i);
        // At 30 frames a second, frame i is at i * 33.33 ms; frame 3, for example, is at 100 ms.
        EXPECT_NEAR(ptsMs[i], i * 1000.0 / 30, 0.01);
    }
    EXPECT_EQ(videoLastError(capture.get()), nullptr) << "an end is not a failure";
}

// Batch delivery does not wait out the declared rate: the timestamps still follow it, but the
// frames come as fast as they decode.
TEST(Video, BatchIgnoresTheSourcesFrameRate) {
    TempDir dir;
    writeSequence(dir, 3, 64, 48);
    const std::string slow =
        "multifilesrc location=" + dir.file("%04d.png") + " caps=image/png,framerate=1/10 ! pngdec";
    const Capture capture(videoOpenDescription(slow.c_str(), VideoDelivery::Batch));
    ASSERT_NE(capture.get(), nullptr);
    ASSERT_EQ(videoCapStart(capture.get()), 0);
    std::vector<double> ptsMs;
    // The test's own limit only guards a hang; paced, the frames need 20 s.
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (videoSourceEnded(capture.get()) != 1 && Clock::now() < end) {
        if (!newestFrame(capture.get())) continue;
        VideoFrameInfo info;
        ASSERT_EQ(videoLastFrameInfo(capture.get(), &info), 0);
        ptsMs.push_back(info.ptsMs);
        videoCapNext(capture.get());
    }
    // A rate of 1/10 means 10 s a frame, so three frames are stamped 0, 10000 and 20000 ms.
    EXPECT_EQ(ptsMs, (std::vector<double>{0.0, 10000.0, 20000.0}));
}

// In newest delivery, dropped frames still count: the index of the frame handed out equals its
// picture number.
TEST(Video, NewestDeliveryNumbersTheFramesItDropped) {
    TempDir dir;
    writeSequence(dir, 20, 64, 48);
    const Capture capture(videoOpenDescription(sequenceSource(dir, 10).c_str()));
    ASSERT_NE(capture.get(), nullptr);
    ASSERT_EQ(videoCapStart(capture.get()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    FramePixels frame = newestFrame(capture.get());
    ASSERT_NE(frame, nullptr);
    VideoFrameInfo info;
    ASSERT_EQ(videoLastFrameInfo(capture.get(), &info), 0);
    EXPECT_GE(info.index, 3);
    EXPECT_EQ(info.index, frameIndex(frame)) << "the index counts frames that were dropped";
    // At 10 frames a second, the timestamp is the index times 100 ms; index 4, for example, gives
    // 400 ms.
    EXPECT_NEAR(info.ptsMs, info.index * 100.0, 0.01);
}

TEST(Video, FailuresKeepGStreamersReason) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string description;
        const char* element;  // prefix of the reporting element's name
        // Each case names a prefix of the reporting element, text expected in the message or debug
        // string, and the expected missing element.
        const char* text;     // in the message or the debug string
        const char* missingElement;
    };
    const Case cases[] = {
        {"missing file", "filesrc location=" + dir.file("none.mkv") + " ! decodebin", "filesrc",
         "none.mkv", ""},
        {"missing image sequence", sequenceSource(dir, 30), "multifilesrc", "0000.png", ""},
        {"no device", "v4l2src device=/dev/morun-no-such-camera", "v4l2src",
         "/dev/morun-no-such-camera", ""},
        {"unknown element", "morun-no-such-element", "", "morun-no-such-element",
         "morun-no-such-element"},
        {"never a frame", "videotestsrc ! identity drop-probability=1.0", "", "delivered no frame",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoError reason;
        ASSERT_EQ(videoOpenDescription(c.description.c_str(), VideoDelivery::Batch, &reason),
                  nullptr);
        const VideoError* error = &reason;
        // rfind(prefix, 0) == 0 is a prefix test; an empty prefix always matches, so those cases
        // do not check the element.
        EXPECT_EQ(error->element.rfind(c.element, 0), 0u) << error->element;
        EXPECT_NE((error->message + error->debug).find(c.text), std::string::npos)
            << error->message << " / " << error->debug;
        // Only the unknown-element case expects a missing element to be named.
        EXPECT_EQ(error->missingElement, c.missingElement);
    }
    const Capture capture(videoOpenDescription("videotestsrc ! video/x-raw,width=32,height=24"));
    ASSERT_NE(capture.get(), nullptr);
    // A successful open leaves videoLastError null.
    EXPECT_EQ(videoLastError(capture.get()), nullptr) << "an open capture has no failure of its own";
}

// identity with error-after=5 fails on its fifth buffer. The four frames before it must still be
// delivered, then the source ends and keeps the failure.
TEST(Video, AFailureMidStreamEndsTheSourceAfterItsFrames) {
    const Capture capture(videoOpenDescription("videotestsrc num-buffers=50 ! identity error-after=5 ! "
                                   "video/x-raw,width=32,height=24",
                                   VideoDelivery::Batch));
    ASSERT_NE(capture.get(), nullptr);
    ASSERT_EQ(videoCapStart(capture.get()), 0);
    int frames = 0;
    const auto end = Clock::now() + std::chrono::seconds(20);
    // The loop polls with no sleep; the 20 s deadline only guards against a hang.
    while (videoSourceEnded(capture.get()) != 1 && Clock::now() < end) {
        if (newestFrame(capture.get())) ++frames;
        videoCapNext(capture.get());
    }
    EXPECT_EQ(frames, 4) << "the frames before the failing one";
    const VideoError* error = videoLastError(capture.get());
    ASSERT_NE(error, nullptr);
    // The failure kept after the end names the identity element that raised it.
    EXPECT_EQ(error->element.rfind("identity", 0), 0u) << error->element;
}

TEST(Video, ErrorLinesNameTheDebianPackageOfAKnownElement) {
    // Known elements map to a package name, and an unknown one gives null.
    EXPECT_STREQ(videoPackageForElement("v4l2src"), "gstreamer1.0-plugins-good");
    EXPECT_STREQ(videoPackageForElement("decodebin"), "gstreamer1.0-plugins-base");
    EXPECT_EQ(videoPackageForElement("morun-no-such-element"), nullptr);
    // The fields are filled in order: element, message, debug, missing element and package. The
    // second expected line is built from the missing element and the package.
    VideoError error{"", "no element \"vp8enc\"", "", "vp8enc", "gstreamer1.0-plugins-good"};
    EXPECT_EQ(videoErrorLines(error),
              (std::vector<std::string>{"GStreamer error: no element \"vp8enc\"",
                                        "the element vp8enc is not installed: it is in the Debian "
                                        "package gstreamer1.0-plugins-good (apt-get install "
                                        "gstreamer1.0-plugins-good)"}));
    error =
        VideoError{"filesrc0", "Resource not found.", "gstfilesrc.c(553)\nNo such file", "", ""};
    // An element name adds "from" and the element. The line break in the debug text becomes a
    // space, so each line stays whole.
    EXPECT_EQ(videoErrorLines(error),
              (std::vector<std::string>{"GStreamer error from filesrc0: Resource not found.",
                                        "GStreamer debug: gstfilesrc.c(553) No such file"}));
    // When the error is not from GStreamer, only the bare message comes back, with no GStreamer
    // prefix and no debug line.
    error = VideoError{{}, "the source delivered no frame", {}, {}, {}, /*fromGStreamer*/ false};
    EXPECT_EQ(videoErrorLines(error), std::vector<std::string>{"the source delivered no frame"})
        << "our own reason is not passed off as GStreamer's";
}

// Encodes four 64x48 frames at 30 frames a second, decodes them back in batch mode, and checks
// that open reports a missing encoder or a bad path.
TEST(VideoWriter, WritesFramesThatReadBackAndSaysWhyItCannot) {
    TempDir dir;
    const std::string path = dir.file("clip.mkv");
    VideoError error;
    VideoWriter* writer = videoWriterOpen("vp8enc ! matroskamux", path.c_str(), 64, 48, 30, &error);
    ASSERT_NE(writer, nullptr) << error.message;
    // Every byte, alpha included, is 200, so any channel can be checked after decoding.
    std::vector<uint8_t> pixels(64 * 48 * 4, 200);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(videoWriterAdd(writer, imageViewPacked(pixels.data(), 64, 48)), 0);
    // A frame of another size is refused with -1, and the writer still closes with 0 afterwards.
    EXPECT_EQ(videoWriterAdd(writer, imageViewPacked(pixels.data(), 32, 48)), -1)
        << "frames of one size only";
    ASSERT_EQ(videoWriterClose(writer, &error), 0) << error.message;

    const std::string decode = "filesrc location=" + path + " ! matroskademux ! vp8dec";
    const Capture capture(videoOpenDescription(decode.c_str(), VideoDelivery::Batch));
    ASSERT_NE(capture.get(), nullptr);
    ASSERT_EQ(videoCapStart(capture.get()), 0);
    std::vector<double> ptsMs;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (videoSourceEnded(capture.get()) != 1 && Clock::now() < end) {
        if (FramePixels frame = newestFrame(capture.get())) {
            EXPECT_NEAR(frame[0], 200, 6) << "lossy, but close";
            VideoFrameInfo info;
            videoLastFrameInfo(capture.get(), &info);
            ptsMs.push_back(info.ptsMs);
        }
        videoCapNext(capture.get());
    }
    ASSERT_EQ(ptsMs.size(), 4u);
    // At 30 frames a second, the fourth frame sits at 3 / 30 s = 100 ms.
    EXPECT_NEAR(ptsMs[3], 100.0, 0.5);

    EXPECT_EQ(
        videoWriterOpen("morun-no-such-encoder", dir.file("x.mkv").c_str(), 64, 48, 30, &error),
        nullptr);
    // An unknown encoder is named in missingElement.
    EXPECT_EQ(error.missingElement, "morun-no-such-encoder");
    EXPECT_EQ(videoWriterOpen("vp8enc ! matroskamux", dir.file("no/such/folder/x.mkv").c_str(), 64,
                              48, 30, &error),
              nullptr);
    // The folder does not exist, and the reason mentions its path in the message or the debug
    // text.
    EXPECT_NE((error.message + error.debug).find("no/such/folder"), std::string::npos)
        << error.message << " / " << error.debug;
}
