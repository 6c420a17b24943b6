// The drawing side of a frame in a real GL context: the camera frame drawn as
// the background (arglDrawFrame) at three sizes, loading each of our models
// (mqoModelLoad, textures uploaded), and the viewer's display path at 640 x 480
// as its display callback runs it: clear, background, both models on their
// markers with the light, swap. Every figure comes with its ratio to a memcpy
// of the frame measured in the same run (x_memcpy). GL finishes its work inside
// each timed iteration (glFinish), so the figures include the rasteriser's;
// llvmpipe rasterises on threads of its own, so frame drawing and the display
// path are compared on the wall clock (their CPU column is the calling
// thread's alone), model loading on the thread's CPU time.
//
// Run from the repository root. Without a DISPLAY the program runs itself again
// under scripts/with-xvfb, so that `make bench` needs no display.
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app.h"
#include "bench/detect/bench_frames.h"
#include "morun/argl.h"
#include "morun/model.h"

namespace {

using detectbench::BenchFrame;

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;

// The bench window, opened once; its context stays current.
void openWindow(int* argc, char** argv) {
    glutInit(argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH);
    glutInitWindowSize(kWindowWidth, kWindowHeight);
    glutCreateWindow("display_bench");
    appReshape(kWindowWidth, kWindowHeight);
}

// The back buffer's pixels, RGBA, bottom row first.
std::vector<uint8_t> readBackBuffer() {
    std::vector<uint8_t> pixels(static_cast<size_t>(kWindowWidth) * kWindowHeight * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWindowWidth, kWindowHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// The frame drawn over the whole window: checked once against the frame's own
// pixel at the window's centre (the lens correction moves little there).
void BM_DrawFrame(benchmark::State& state) {
    std::string error;
    const BenchFrame* frame = detectbench::renderedFrame(static_cast<int>(state.range(0)),
                                                         static_cast<int>(state.range(1)), &error);
    if (!frame) return state.SkipWithError(error.c_str());
    ArglContext* context = arglSetupContext();
    if (!context) return state.SkipWithError("arglSetupContext failed");
    const auto draw = [&] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        arglDrawFrame(frame->view(), frame->calib, 1.0, context);
        glFinish();
    };
    draw();
    const std::vector<uint8_t> window = readBackBuffer();
    const int w = frame->calib.width, h = frame->calib.height;
    const uint8_t* source = &frame->pixels[(static_cast<size_t>(h / 2) * w + w / 2) * 4];
    const uint8_t* shown =
        &window[(static_cast<size_t>(kWindowHeight / 2) * kWindowWidth + kWindowWidth / 2) * 4];
    // BGRA in the frame, RGBA read back; a few levels for filtering.
    if (std::abs(source[2] - shown[0]) > 24 || std::abs(source[1] - shown[1]) > 24 ||
        std::abs(source[0] - shown[2]) > 24) {
        arglCleanupContext(context);
        return state.SkipWithError("the frame's centre is not at the window's centre");
    }
    detectbench::timeAgainstMemcpy(state, *frame, draw, detectbench::RatioClock::wall);
    arglCleanupContext(context);
}

// One model from its file with a fresh texture pool: parsing, mesh building,
// texture reading and upload, then everything released again.
void BM_ModelLoad(benchmark::State& state, const char* path) {
    int objects = 0;
    const auto load = [&] {
        MqoTexturePool pool;
        pool.uploader = mqoGlTextureUploader();
        const morun::Result<MqoLoadedModel> loaded = mqoModelLoad(path, 1.0, &pool);
        objects = loaded ? static_cast<int>(loaded->model.objects.size()) : -1;
        mqoTexturePoolRelease(&pool);
        glFinish();
    };
    load();
    if (objects <= 0) return state.SkipWithError((std::string(path) + " loads no object").c_str());
    state.counters["objects"] = objects;
    detectbench::timeAgainstMemcpy(state, static_cast<size_t>(kWindowWidth) * kWindowHeight * 4,
                                   load);
}

// The viewer's display path at 640 x 480 with both markers of the rendered
// frame in view, each model on its marker's true pose. Checked once: the
// models change a good part of the picture.
void BM_DisplayPath(benchmark::State& state) {
    std::string error;
    const BenchFrame* frame = detectbench::renderedFrame(kWindowWidth, kWindowHeight, &error);
    if (!frame) return state.SkipWithError(error.c_str());
    AppState app;
    app.cameraParam = frame->calib;
    app.displayContext = arglSetupContext();
    if (!app.displayContext) return state.SkipWithError("arglSetupContext failed");
    if (appLoadModels(app) != 0) return state.SkipWithError("the models do not load");
    appUploadModelTextures(app);
    const auto display = [&](bool models) {
        for (const SceneMarkerTruth& truth : frame->truth) {
            MarkerSlot& slot = app.markerSlots[truth.id];
            slot.detected = models ? 1 : 0;
            slot.transform = truth.transform;
        }
        glDrawBuffer(GL_BACK);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        arglDrawFrame(frame->view(), app.cameraParam, 1.0, app.displayContext);
        appDrawOverlay(app);
    };
    display(false);
    glFinish();
    const std::vector<uint8_t> background = readBackBuffer();
    display(true);
    glFinish();
    const std::vector<uint8_t> withModels = readBackBuffer();
    int changed = 0;
    for (size_t i = 0; i < background.size(); i += 4)
        changed += std::abs(background[i] - withModels[i]) +
                               std::abs(background[i + 1] - withModels[i + 1]) +
                               std::abs(background[i + 2] - withModels[i + 2]) >
                           30
                       ? 1
                       : 0;
    state.counters["model_pixels"] = changed;
    if (changed < 2000) {
        appReleaseModels(app);
        arglCleanupContext(app.displayContext);
        return state.SkipWithError("the models cover almost nothing");
    }
    detectbench::timeAgainstMemcpy(
        state, *frame,
        [&] {
            display(true);
            glutSwapBuffers();
            glFinish();
        },
        detectbench::RatioClock::wall);
    state.counters["budget_ms"] = 16.7;
    appReleaseModels(app);
    arglCleanupContext(app.displayContext);
    app.displayContext = nullptr;
}

}  // namespace

BENCHMARK(BM_DrawFrame)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelLoad, morun, "Data/morun.mqo")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelLoad, domain, "Data/domain.mqo")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayPath)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        // Again, with a private X server.
        std::vector<char*> args = {const_cast<char*>("scripts/with-xvfb")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execv("scripts/with-xvfb", args.data());
        std::fprintf(stderr, "display_bench: no DISPLAY and scripts/with-xvfb does not run\n");
        return 1;
    }
    openWindow(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
