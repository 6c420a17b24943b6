// The walking character on its marker: key flags, motion and the bounce from
// scenery markers.
#include <cmath>

#include "app.h"
#include "morun/detect.h"
#include "morun/matrix.h"
#include "morun/video.h"

namespace {

// The character turns with this value for pi: its steps follow sin(3.14) and
// cos(3.14), and stored positions depend on it.
constexpr double kPiApprox = 3.14;

// GLUT's codes, kept here so the logic builds without GLUT.
constexpr int kKeyLeft = 100;
constexpr int kKeyUp = 101;
constexpr int kKeyRight = 102;
constexpr int kKeyDown = 103;

// One step of `speed` along `heading` (degrees) in marker coordinates.
void step(float heading, float speed, std::array<float, 3>* position) {
    const double angle = heading * kPiApprox / 180.0;
    (*position)[0] = static_cast<float>((*position)[0] + std::sin(angle) * speed);
    (*position)[1] = static_cast<float>((*position)[1] - std::cos(angle) * speed);
}

// Distance from the character (its placement offset plus its walk) to a
// scenery marker's origin, both in the character marker's coordinates; false
// when that marker's transform cannot be inverted.
bool distanceToScenery(const MarkerSlot& character, const std::array<double, 3>& offsetMm,
                       const MarkerSlot& scenery, double* distance) {
    Transform3x4 inverse, relative;
    if (arTransformInverse(character.transform, &inverse) < 0) return false;
    arTransformMultiply(inverse, scenery.transform, &relative);
    const double dx = relative[0][3] - (offsetMm[0] + character.position[0]);
    const double dy = relative[1][3] - (offsetMm[1] + character.position[1]);
    const double dz = relative[2][3] - (offsetMm[2] + character.position[2]);
    *distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    return true;
}

// True when the character is within the collision radius of a detected
// scenery marker.
bool touchesScenery(const AppState& app, int characterIndex) {
    const MarkerSlot& character = app.markerSlots[characterIndex];
    for (int i = 0; i < appSlotCount(app); ++i) {
        if (i == characterIndex || !app.markerSlots[i].detected) continue;
        double distance = 0.0;
        if (distanceToScenery(character, app.config.markers[characterIndex].offsetMm,
                              app.markerSlots[i], &distance) &&
            distance <= app.config.markers[i].collisionRadiusMm) {
            return true;
        }
    }
    return false;
}

void applyLetterKeys(AppState& app, MarkerSlot* character) {
    const KeyState& keys = app.keys;
    if (keys.reset && character) {
        character->heading = 0.0f;
        character->position = {0.0f, 0.0f, 0.0f};
    }
    if (keys.lightOn) app.lightingEnabled = 1;
    if (keys.lightOff) app.lightingEnabled = 0;
}

}  // namespace

AppState::~AppState() {
    // The models and their textures are appExit's to release, with the GL
    // context current; after a start-up that failed they go with the process.
    videoClose(capture);
    arTrackerDestroy(tracker);
}

int appSlotCount(const AppState& app) {
    return static_cast<int>(app.config.markers.size());
}

void appCountFrame(RateCounter* counter, int nowMs) {
    if (counter->windowStartMs < 0) counter->windowStartMs = nowMs;
    ++counter->frames;
    const int elapsedMs = nowMs - counter->windowStartMs;
    if (elapsedMs >= kRateWindowMs) {
        // The frame that closes a window is the first of the next one: a
        // steady 30 frames a second gives 30 windows' worth of intervals.
        counter->perSecond = (counter->frames - 1) * 1000.0 / elapsedMs;
        counter->windowStartMs = nowMs;
        counter->frames = 1;
    }
}

void appUpdateCharacter(AppState& app) {
    const int characterIndex = app.config.characterIndex;
    if (characterIndex < 0) {
        applyLetterKeys(app, nullptr);
        return;
    }
    MarkerSlot& character = app.markerSlots[characterIndex];
    if (!character.detected) return;
    float& speed = app.characterSpeed;
    const KeyState& keys = app.keys;

    if (keys.forward) {
        speed = kCharacterForwardSpeed;
    } else if (keys.backward) {
        speed = kCharacterBackwardSpeed;
    } else if (speed > 0.0f) {
        speed -= kCharacterSpeedDecay;
    } else if (speed < 0.0f) {
        speed += kCharacterSpeedDecay;
    }
    if (keys.turnRight) character.heading -= kCharacterTurnStep;
    if (keys.turnLeft) character.heading += kCharacterTurnStep;
    step(character.heading, speed, &character.position);

    if (touchesScenery(app, characterIndex)) {
        // Take this update's step back and stop.
        speed = -speed;
        step(character.heading, speed, &character.position);
        speed = 0.0f;
    }
    applyLetterKeys(app, &character);
}

void appKeyboard(AppState& app, unsigned char key, bool down) {
    const int value = down ? 1 : 0;
    switch (key) {
        case 'c':
            app.keys.lightOff = value;
            break;
        case 'x':
            app.keys.lightOn = value;
            break;
        case 'z':
            app.keys.reset = value;
            break;
        case 'h':
            // Switches on the press; a held key's repeats switch it again.
            if (down) app.statusVisible = !app.statusVisible;
            break;
        default:
            break;
    }
}

void appSpecialKey(AppState& app, int key, bool down) {
    const int value = down ? 1 : 0;
    switch (key) {
        case kKeyLeft:
            app.keys.turnLeft = value;
            break;
        case kKeyUp:
            app.keys.forward = value;
            break;
        case kKeyRight:
            app.keys.turnRight = value;
            break;
        case kKeyDown:
            app.keys.backward = value;
            break;
        default:
            break;
    }
}
