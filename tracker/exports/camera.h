// Forced into every source of the camera module (tracker/CMakeLists.txt): what
// morun/camera.h declares is the shared library's interface and keeps default
// visibility; everything else is built hidden.
#pragma GCC visibility push(default)
#include "morun/camera.h"
#pragma GCC visibility pop
