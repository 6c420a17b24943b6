// The command-line options for the tracking settings, one table shared by
// morun-track, morun-pattern --frame and the detection benchmarks: an option
// added here is added to all of them.
#pragma once

#include <string>

#include "morun/detect.h"

// If argv[*i] is a tracking option, reads it (and its value, for one that takes
// a value) into *settings and moves *i past them: 1. 0 when argv[*i] is not one (nothing changes).
// -1 with a message in *error for a missing or bad value.
int trackingOptionParse(int argc, char** argv, int* i, ArTrackerSettings* settings,
                        std::string* error);

// The usage lines of every tracking option, each ending in a newline.
std::string trackingOptionsUsage();
