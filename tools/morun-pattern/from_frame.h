// The pattern of the largest marker in a camera frame or photo.
#pragma once

#include <string>

#include "marker_tools.h"
#include "morun/detect.h"

// Finds the largest marker-like square in `frame` (dark at the settings'
// threshold and within their area limits, as detection finds candidates),
// samples its inside as detection does, and turns
// it so that the side nearest the top of the frame is the picture's top: hold
// the marker upright in the photo. false with a message when no marker is found.
bool markerPatternFromFrame(const BgraImage& frame, const ArTrackerSettings& settings,
                            MarkerPattern* pattern, std::string* error);
