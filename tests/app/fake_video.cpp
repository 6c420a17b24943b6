/*
 * Implements the capture layer's entry points over one global state that the test drives.
 * videoGetImage counts every call, moves the front queued frame into a held list and returns a
 * packed kWidth x kHeight view of it. videoCapNext releases every held frame. videoSourceEnded and
 * videoLastError report what end() set. Call reset() first, since it replaces all state at once.
 * Every open returns the same capture, and start, stop and close do nothing.
 */
#include "tests/app/fake_video.h"

#include <deque>

#include "morun/video.h"

// The one capture the fake hands out; its state is the fake's.
struct VideoCapture {};

namespace {

VideoCapture theCapture;

struct FakeVideo {
    std::deque<std::vector<uint8_t>> queued;
    // Frames already handed out. Keeping their buffers here keeps the returned views valid until
    // videoCapNext clears them.
    std::deque<std::vector<uint8_t>> held;
    int getImageCalls = 0;
    bool ending = false;
    bool failed = false;
    VideoError error;
};
FakeVideo fake;

}  // namespace

namespace fakevideo {
void reset() {
    fake = FakeVideo{};
}
void push(std::vector<uint8_t> frame) {
    fake.queued.push_back(std::move(frame));
}
int getImageCalls() {
    return fake.getImageCalls;
}
int framesHeld() {
    return static_cast<int>(fake.held.size());
}
void end(const VideoError* error) {
    fake.ending = true;
    fake.failed = error != nullptr;
    if (error) fake.error = *error;
}
}  // namespace fakevideo

namespace fakevideo {
VideoCapture* capture() {
    return &theCapture;
}
}  // namespace fakevideo

VideoCapture* videoOpen(const char*, VideoDelivery, VideoError*) {
    return &theCapture;
}
VideoCapture* videoOpenDescription(const char*, VideoDelivery, VideoError*) {
    return &theCapture;
}
int videoInqSize(const VideoCapture*, int*, int*) {
    return -1;
}
int videoCapStart(VideoCapture*) {
    return 0;
}
int videoCapStop(VideoCapture*) {
    return 0;
}
void videoClose(VideoCapture*) {}

ImageView videoGetImage(VideoCapture*) {
    ++fake.getImageCalls;
    // With an empty queue the call still counts but returns a default ImageView, so a test can ask
    // for frames past the end.
    if (fake.queued.empty()) return ImageView{};
    fake.held.push_back(std::move(fake.queued.front()));
    fake.queued.pop_front();
    return imageViewPacked(fake.held.back().data(), fakevideo::kWidth, fakevideo::kHeight);
}

int videoSourceEnded(VideoCapture*) {
    // The source reads as ended only after end() and once the last queued frame is taken, so a
    // frame pushed before end() is still delivered first.
    return fake.ending && fake.queued.empty() ? 1 : 0;
}

const VideoError* videoLastError(const VideoCapture*) {
    return fake.failed ? &fake.error : nullptr;
}

int videoCapNext(VideoCapture*) {
    fake.held.clear();
    return 0;
}
