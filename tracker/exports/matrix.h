// Forced into every source of the matrix module (tracker/CMakeLists.txt): what
// morun/matrix.h declares is the shared library's interface and keeps default
// visibility; everything else is built hidden.
#pragma GCC visibility push(default)
#include "morun/matrix.h"
#pragma GCC visibility pop
