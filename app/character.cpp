// The walking character on marker 0: key flags, motion and the bounce from
// marker 1.
#include <cmath>

#include "app.h"
#include "morun/detect.h"
#include "morun/matrix.h"

AppState app;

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

// Distance from the character to marker 1's origin, both in marker 0's
// coordinates; false when marker 0's transform cannot be inverted.
bool distanceToSecondMarker(const MarkerSlot& first, const MarkerSlot& second, double* distance) {
    Transform3x4 inverse, relative;
    if (arTransformInverse(first.transform, &inverse) < 0) return false;
    arTransformMultiply(inverse, second.transform, &relative);
    const double dx = relative[0][3] - first.position[0];
    const double dy = relative[1][3] - first.position[1];
    const double dz = relative[2][3] - first.position[2];
    *distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    return true;
}

}  // namespace

void appReset() {
    arTrackerDestroy(app.tracker);
    app = AppState{};
}

void appUpdateCharacter() {
    MarkerSlot& character = app.markerSlots[0];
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

    double distance = 0.0;
    if (app.markerSlots[1].detected &&
        distanceToSecondMarker(character, app.markerSlots[1], &distance) &&
        distance <= kCharacterCollisionMm) {
        // Take this update's step back and stop.
        speed = -speed;
        step(character.heading, speed, &character.position);
        speed = 0.0f;
    }
    if (keys.reset) {
        character.heading = 0.0f;
        character.position = {0.0f, 0.0f, 0.0f};
    }
    if (keys.lightOn) app.lightingEnabled = 1;
    if (keys.lightOff) app.lightingEnabled = 0;
}

void appKeyboard(unsigned char key, bool down) {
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
        default:
            break;
    }
}

void appSpecialKey(int key, bool down) {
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
