// Forced into every source of the detect module (tracker/CMakeLists.txt): what
// morun/detect.h declares is the shared library's interface and keeps default
// visibility; everything else is built hidden.
#pragma GCC visibility push(default)
#include "morun/detect.h"
#pragma GCC visibility pop
