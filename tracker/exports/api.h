// Forced into every source of the facade (tracker/CMakeLists.txt): what the
// public headers declare is the shared library's interface and keeps default
// visibility; everything else in the library is built hidden.
#pragma GCC visibility push(default)
#include "morun/tracker.h"
#pragma GCC visibility pop
