#include "tests/app/fake_video.h"

#include <deque>

#include "morun/video.h"

namespace {

struct FakeVideo {
    std::deque<std::vector<uint8_t>> queued;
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

int videoOpen(const char*) {
    return 0;
}
int videoOpenDescription(const char*) {
    return 0;
}
int videoInqSize(int*, int*) {
    return -1;
}
int videoCapStart() {
    return 0;
}
int videoCapStop() {
    return 0;
}
int videoClose() {
    return 0;
}

ImageView videoGetImage() {
    ++fake.getImageCalls;
    if (fake.queued.empty()) return ImageView{};
    fake.held.push_back(std::move(fake.queued.front()));
    fake.queued.pop_front();
    return imageViewPacked(fake.held.back().data(), fakevideo::kWidth, fakevideo::kHeight);
}

int videoSourceEnded() {
    return fake.ending && fake.queued.empty() ? 1 : 0;
}

const VideoError* videoLastError() {
    return fake.failed ? &fake.error : nullptr;
}

int videoCapNext() {
    fake.held.clear();
    return 0;
}
