// morun-calib calibrate --capture: the capture source's live picture in a GLUT
// window of the frame's size, the board's corners drawn on it, views taken by
// CalibViewTaker's rule or the space bar, Enter to fit and write, Escape to
// quit. Everything runs on the GLUT thread.
//
// Drawing coordinates: frame pixels, x right, y down, pixel (x, y) covering
// x..x+1, y..y+1 (so a corner at pixel position p is drawn at p + 0.5).
#include <GL/freeglut.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli.h"
#include "data_files.h"
#include "morun/video.h"

namespace {

constexpr unsigned char kEscapeKey = 27, kEnterKey = 13, kSpaceKey = ' ';

// The corner finder takes from tens to a few hundred milliseconds a frame
// (most when there is no board, though the fast check cuts that short), which
// would stall the window at every frame: the board is searched at most this
// often, in frame time. Every frame is still drawn. The still rule needs the
// board seen several times in half a second, which five searches a second give.
constexpr double kSearchIntervalSeconds = 0.2;

struct Live {
    VideoCapture* capture = nullptr;  // owned: closed when the window's loop ends
    CalibrateOptions options;
    std::vector<CameraParam> records;
    int width = 0, height = 0;
    BgraImage frame;  // the newest frame, packed: the capture's own view ends at videoCapNext
    bool haveFrame = false;
    double frameSeconds = 0.0;
    std::vector<CalibPoint> corners;  // found in the last frame searched; empty when none
    double lastSearchSeconds = 0.0;
    bool searched = false;
    std::unique_ptr<CalibViewTaker> taker;
    std::vector<CalibView> views;
    std::string coverage;
    std::string message;  // the last thing said to the user, also shown on screen
    bool endReported = false;
    int exitCode = 1;
};
Live* live = nullptr;

void say(const std::string& text, FILE* stream) {
    live->message = text;
    std::fprintf(stream, "%s%s\n", stream == stderr ? "morun-calib: " : "", text.c_str());
    std::fflush(stream);
}

// The newest frame copied out of the capture layer, with its time in
// seconds: the stream's presentation time, or the clock for a source without one.
bool fetchFrame() {
    const ImageView view = videoGetImage(live->capture);
    if (!view.data) return false;
    live->frame.width = view.width;
    live->frame.height = view.height;
    live->frame.pixels.resize(static_cast<size_t>(view.width) * view.height * 4);
    for (int y = 0; y < view.height; ++y)
        std::memcpy(&live->frame.pixels[static_cast<size_t>(y) * view.width * 4],
                    view.data + static_cast<size_t>(y) * view.strideBytes,
                    static_cast<size_t>(view.width) * 4);
    VideoFrameInfo info;
    const bool hasPts = videoLastFrameInfo(live->capture, &info) == 0 && info.hasPts;
    live->frameSeconds = hasPts ? info.ptsMs / 1000.0 : glutGet(GLUT_ELAPSED_TIME) / 1000.0;
    videoCapNext(live->capture);
    live->haveFrame = true;
    return true;
}

void searchAndOffer(bool forced) {
    std::string error;
    live->corners.clear();
    if (!calibFindCorners(live->frame, live->options.board, &live->corners, &error, true)) {
        live->corners.clear();
        if (!error.empty()) say(error, stderr);
    }
    live->lastSearchSeconds = live->frameSeconds;
    live->searched = true;
    const auto decision = live->taker->offer(
        live->frameSeconds, live->corners.empty() ? nullptr : &live->corners, forced);
    if (decision == CalibViewTaker::Decision::kWait) {
        if (forced) say("no whole board in this frame: no view taken", stderr);
        return;
    }
    CalibView view;
    view.name = "view " + std::to_string(live->views.size() + 1);
    view.corners = live->corners;
    live->views.push_back(std::move(view));
    live->coverage = calibCoverageSummary(live->views, live->width, live->height);
    say(live->views.back().name + " taken (" +
            (decision == CalibViewTaker::Decision::kForced ? "space bar"
                                                           : "board still, new pose") +
            ")",
        stdout);
}

void onIdle() {
    if (!fetchFrame()) {
        if (!live->endReported && videoSourceEnded(live->capture) == 1) {
            live->endReported = true;
            const VideoError* error = videoLastError(live->capture);
            if (error) {
                for (const std::string& line : videoErrorLines(*error))
                    std::fprintf(stderr, "morun-calib: %s\n", line.c_str());
            }
            say(std::string(error ? "the capture source failed" : "the capture source ended") +
                    "; the last frame stays: space takes it, Enter fits, Escape quits",
                stderr);
            glutPostRedisplay();
        }
        usleep(5000);  // nothing new: do not spin a core
        return;
    }
    const bool due = !live->searched || live->frameSeconds < live->lastSearchSeconds ||
                     live->frameSeconds - live->lastSearchSeconds >= kSearchIntervalSeconds;
    if (due) searchAndOffer(false);
    glutPostRedisplay();
}

// `text` in lines of at most `columns` characters, broken at spaces.
std::vector<std::string> wrap(const std::string& text, size_t columns) {
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > columns) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Lines of 8 x 13 text from the top (or the bottom) over a dark band.
void drawText(const std::vector<std::string>& lines, bool atBottom) {
    constexpr int kLinePx = 15;
    const int top = atBottom ? live->height - kLinePx * static_cast<int>(lines.size()) - 4 : 0;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0.0f, 0.0f, 0.0f, 0.6f);
    glRectf(0, top, live->width, top + kLinePx * lines.size() + 4);
    glDisable(GL_BLEND);
    glColor3f(1.0f, 1.0f, 0.6f);
    for (size_t i = 0; i < lines.size(); ++i) {
        glRasterPos2f(4.0f, top + kLinePx * (i + 1));
        glutBitmapString(GLUT_BITMAP_8_BY_13,
                         reinterpret_cast<const unsigned char*>(lines[i].c_str()));
    }
}

void onDisplay() {
    glClear(GL_COLOR_BUFFER_BIT);
    if (live->haveFrame) {
        // Just inside the top edge, drawn downwards: row 0 of the frame at the top.
        glRasterPos2f(0.0f, 0.001f);
        glPixelZoom(1.0f, -1.0f);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glDrawPixels(live->width, live->height, GL_BGRA, GL_UNSIGNED_BYTE,
                     live->frame.pixels.data());
    }
    // Every corner taken so far, small and blue: what the coverage counts.
    glPointSize(2.0f);
    glColor3f(0.3f, 0.5f, 1.0f);
    glBegin(GL_POINTS);
    for (const auto& v : live->views)
        for (const auto& c : v.corners) glVertex2d(c[0] + 0.5, c[1] + 0.5);
    glEnd();
    // The board found now: its rows joined in green, the first corner red.
    const int cols = live->options.board.cols;
    glColor3f(0.1f, 1.0f, 0.2f);
    for (size_t r = 0; r * cols < live->corners.size(); ++r) {
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i < cols; ++i)
            glVertex2d(live->corners[r * cols + i][0] + 0.5, live->corners[r * cols + i][1] + 0.5);
        glEnd();
    }
    glPointSize(5.0f);
    glBegin(GL_POINTS);
    for (size_t i = 0; i < live->corners.size(); ++i) {
        if (i == 0) glColor3f(1.0f, 0.2f, 0.2f);
        if (i == 1) glColor3f(0.1f, 1.0f, 0.2f);
        glVertex2d(live->corners[i][0] + 0.5, live->corners[i][1] + 0.5);
    }
    glEnd();

    const size_t columns = static_cast<size_t>(std::max(20, (live->width - 8) / 8));
    std::vector<std::string> top = {"views taken: " + std::to_string(live->views.size()) +
                                    (live->corners.empty() ? "   no board" : "   board found")};
    for (const auto& line : wrap("space: take this view  Enter: fit and write  Esc: quit", columns))
        top.push_back(line);
    drawText(top, false);
    std::vector<std::string> bottom =
        wrap(live->coverage.empty() ? "coverage: no view yet" : live->coverage, columns);
    for (const auto& line : wrap(live->message, columns)) bottom.push_back(line);
    drawText(bottom, true);
    glutSwapBuffers();
}

void onReshape(int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, live->width, live->height, 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void onKeyboard(unsigned char key, int, int) {
    if (key == kEscapeKey) {
        say("quit without writing " + live->options.out, stderr);
        live->exitCode = 1;
        glutLeaveMainLoop();
    } else if (key == kSpaceKey && live->haveFrame) {
        searchAndOffer(true);  // the frame on screen, searched now
        glutPostRedisplay();
    } else if (key == kEnterKey) {
        say("fitting " + std::to_string(live->views.size()) + " views", stdout);
        std::string error;
        if (calibrateFitAndWrite(live->options, live->views, live->width, live->height,
                                 live->records, &error)) {
            live->exitCode = 0;
            glutLeaveMainLoop();
        } else {
            // The user may take more views and try again.
            say(error + "; take more views and press Enter again, or Escape", stderr);
            glutPostRedisplay();
        }
    }
}

}  // namespace

int calibrateLive(const CalibrateOptions& o, const std::vector<CameraParam>& records) {
    // The viewer's, from the data folders, unless one is given.
    std::string config = o.captureConfig, notFound;
    if (config.empty() && !dataFind("capture.conf", &config, &notFound)) {
        std::fprintf(stderr, "morun-calib: %s\n", notFound.c_str());
        return 1;
    }
    VideoError openError;
    VideoCapture* const capture = videoOpen(config.c_str(), VideoDelivery::Newest, &openError);
    if (!capture) {
        std::fprintf(stderr, "morun-calib: cannot open the capture source of %s\n", config.c_str());
        for (const std::string& line : videoErrorLines(openError))
            std::fprintf(stderr, "morun-calib: %s\n", line.c_str());
        return 1;
    }
    Live state;
    state.capture = capture;
    live = &state;
    state.options = o;
    state.records = records;
    if (videoInqSize(capture, &state.width, &state.height) < 0 || videoCapStart(capture) < 0) {
        std::fprintf(stderr, "morun-calib: the capture source of %s gives no frames\n",
                     config.c_str());
        videoClose(capture);
        live = nullptr;
        return 1;
    }
    // After the source: a bad config is said without needing a display.
    int argc = 1;
    char name[] = "morun-calib";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    state.taker = std::make_unique<CalibViewTaker>(o.board, state.width, state.height);
    std::printf(
        "%d x %d frames from %s; hold the %dx%d board still in a new pose to take a "
        "view, space takes one now, Enter fits, Escape quits\n",
        state.width, state.height, config.c_str(), o.board.cols, o.board.rows);
    std::fflush(stdout);

    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA);
    glutInitWindowSize(state.width, state.height);
    glutCreateWindow("morun-calib");
    glutDisplayFunc(onDisplay);
    glutReshapeFunc(onReshape);
    glutKeyboardFunc(onKeyboard);
    glutIdleFunc(onIdle);
    glutMainLoop();
    // Closing the window is quitting without writing.
    videoCapStop(capture);
    videoClose(capture);
    live = nullptr;
    return state.exitCode;
}
