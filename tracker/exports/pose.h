// Forced into every source of the pose module (tracker/CMakeLists.txt): what
// morun/pose.h declares is the shared library's interface and keeps default
// visibility; everything else is built hidden.
#pragma GCC visibility push(default)
#include "morun/pose.h"
#pragma GCC visibility pop
