// Start-up sequence and the exit handler.
#include <GL/freeglut.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app.h"
#include "data_files.h"
#include "morun/argl.h"
#include "morun/console.h"
#include "morun/detect.h"
#include "morun/version.h"
#include "morun/video.h"

namespace {

constexpr unsigned kDisplayMode = GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH;
static_assert(kDisplayMode == 18);

// Start-up failures print one message and end with status 1 (a failure is not
// reported as success); Escape still ends with 0.
constexpr int kStartupFailed = 1;
constexpr int kBadArguments = 2;  // as the tools

constexpr const char* kUsage =
    "usage: morun [--data DIR] [GLUT options]\n"
    "       morun --help | --version\n"
    "\n"
    "The Morun AR viewer: one window the size of the camera frame with the live\n"
    "camera picture corrected for lens distortion and a 3D model on each marker\n"
    "of the set-up (viewer.json) found in it. The camera is the GStreamer source\n"
    "in capture.conf. Other options go to GLUT (e.g. -display :1).\n"
    "\n"
    "Keys: the up and down arrows walk the character, left and right turn it,\n"
    "z puts it back on its marker, x and c switch lighting on and off, h shows\n"
    "and hides the status (frame rates, each marker's confidence and distance),\n"
    "Escape quits.\n"
    "\n"
    "  --help            this text\n"
    "  --version         the version\n";

// Takes --data DIR out of the command line (the rest goes to GLUT) and makes
// DIR the data folder. -1 after the message for a missing value or folder.
int takeDataOption(int* argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--data") != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        std::string error = "--data needs a folder (see --help)";
        if (i + 1 >= *argc || !dataChooseFolder(argv[++i], &error)) {
            std::fprintf(stderr, "morun: %s\n", error.c_str());
            return -1;
        }
    }
    argv[kept] = nullptr;
    *argc = kept;
    return 0;
}

int setUpCamera(AppState& app) {
    int width = 0, height = 0;
    if (videoInqSize(app.capture, &width, &height) < 0) {
        consolePrintf("画像サイズの取得に失敗しました\n");
        return -1;
    }
    // One record per capture size; the one of the capture's size wins.
    std::array<CameraParam, kCameraMaxRecords> records;
    int count = 0;
    if (arCameraParamLoadAll(app.config.calibPath.c_str(), records.data(), kCameraMaxRecords,
                             &count) < 0) {
        consolePrintf("カメラパラメータファイルのロードに失敗しました\n");
        return -1;
    }
    bool aspectDiffers = false;
    arCameraParamForCapture(records.data(), count, width, height, &app.cameraParam, &aspectDiffers);
    // Only a rescaled first record can differ: a record of the capture's size is used as it is.
    if (aspectDiffers) {
        consolePrintf("画像サイズ %dx%d とカメラパラメータ %dx%d の縦横比が異なります\n", width,
                      height, records[0].width, records[0].height);
    }
    if (appSetUpTracker(app, app.cameraParam) < 0) {
        consolePrintf("カメラパラメータファイルのロードに失敗しました\n");
        return -1;
    }
    if (videoCapStart(app.capture) != 0) {
        consolePrintf("ビデオキャプチャのスタートに失敗しました\n");
        return -1;
    }
    return 0;
}

void printKeyHelp() {
    consolePrintf("<<操作方法>>\n");
    consolePrintf("方向キー : 移動\n");
    consolePrintf("   %c     : 初期位置にリセット\n", 'z');
    consolePrintf("   %c     : シェーディングOn\n", 'x');
    consolePrintf("   %c     : シェーディングOff\n", 'c');
    consolePrintf("   %c     : 状態表示On/Off\n", 'h');
    consolePrintf("  ESC    : 終了\n");
}

}  // namespace

int appMain(AppState& app, int argc, char** argv) {
    // Before anything is opened: no display, camera or data is needed.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("morun %s\n", MORUN_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("%s\n%s", kUsage, dataUsage().c_str());
        return 0;
    }
    if (takeDataOption(&argc, argv) < 0) return kBadArguments;
    consoleInit();
    glutInit(&argc, argv);
    std::string setUpPath, captureConfig, error;
    const bool hasSetUp = dataFind(kViewerConfigName, &setUpPath, &error);
    if (appLoadConfig(app, hasSetUp ? setUpPath.c_str() : nullptr) < 0) return kStartupFailed;
    if (!dataFind(kCaptureConfigName, &captureConfig, &error)) {
        std::fprintf(stderr, "morun: %s\n", error.c_str());
        std::fflush(stderr);
    }
    VideoError openError;
    app.capture = videoOpen(captureConfig.c_str(), VideoDelivery::Newest, &openError);
    if (!app.capture) {
        consolePrintf("カメラが見つかりません\n");
        std::fflush(stdout);
        appPrintVideoError("morun", &openError);
        return kStartupFailed;
    }
    if (setUpCamera(app) < 0) return kStartupFailed;
    if (appLoadPatterns(app) < 0) return kStartupFailed;
    // Loaded before the window opens, so a bad one ends the start-up there.
    if (appLoadModels(app) < 0) return kStartupFailed;

    glutInitDisplayMode(kDisplayMode);
    glutInitWindowSize(app.cameraParam.width, app.cameraParam.height);
    glutCreateWindow(kWindowTitle);
    appSetWindowProperties(kWindowTitle);

    app.displayContext = arglSetupContext();
    if (!app.displayContext) return kStartupFailed;  // the display library printed why
    appUploadModelTextures(app);

    for (MarkerSlot& slot : app.markerSlots) {
        slot.heading = 0.0f;
        slot.position = {0.0f, 0.0f, 0.0f};
        slot.detected = 0;
    }
    appInstallCallbacks(&app);

    printKeyHelp();
    glutMainLoop();
    return 0;
}

void appExit(AppState& app) {
    videoCapStop(app.capture);
    videoClose(app.capture);
    app.capture = nullptr;
    arglCleanupContext(app.displayContext);
    app.displayContext = nullptr;
    appReleaseModels(app);
    arTrackerDestroy(app.tracker);
    app.tracker = nullptr;
}
