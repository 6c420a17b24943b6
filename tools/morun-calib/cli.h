// morun-calib calibrate's two ways to get views: pictures (main.cpp) and the
// live picture of a capture source (live.cpp). Both end in the same fit,
// report and file.
#pragma once

#include <string>
#include <vector>

#include "calibrate.h"

struct CalibrateOptions {
    CalibBoard board;
    std::string out, json;
    bool append = false;
    std::vector<std::string> images;
    bool capture = false;
    std::string
        captureConfig;  // capture config file (the viewer's kind); empty: the viewer's default
};

// Fits `views` of a width x height frame, prints each view's and the overall
// RMS and the coverage, and writes o.out (and o.json): `records` are those
// already in o.out for --append, and the fit replaces the one of its size or
// is added. false with a message, and nothing written, when there is no
// usable fit or a file cannot be written.
bool calibrateFitAndWrite(const CalibrateOptions& o, const std::vector<CalibView>& views, int width,
                          int height, std::vector<CameraParam> records, std::string* error);

// The live mode: a window on the capture source until Enter writes the file
// (exit status 0) or Escape quits without writing (1). Also 1 when the
// source or the window cannot be opened.
int calibrateLive(const CalibrateOptions& o, const std::vector<CameraParam>& records);
