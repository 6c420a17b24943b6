// Morun AR's tracking library: finds square black-bordered markers in camera
// frames, identifies each by the picture inside its border and computes its
// pose. One include for all of it; link with libmorun-tracker (pkg-config
// morun-tracker, or CMake's find_package(Morun) and Morun::tracker).
//
//   CameraParam camera;                                    // morun/camera.h
//   arCameraParamLoad("camera_calib.dat", 1, &camera);
//   ArTracker* tracker = arTrackerCreate(camera, ArTrackerSettings{});
//   int id = arTrackerLoadPattern(tracker, "patt.morun");  // 0, then 1, ...
//   const DetectedMarker* markers; int count;
//   arTrackerFind(tracker, frame, &markers, &count);       // frame: an ImageView
//   Transform3x4 pose;                                     // marker mm -> camera mm
//   arTrackerPose(tracker, markers[0], {0, 0}, 80.0, &pose);
//   arTrackerDestroy(tracker);
//
// Functions that can fail return -1 (creators null); arTrackerErrorText says
// why. A tracker is used by one thread at a time; two never share anything.
#pragma once

#include "morun/camera.h"
#include "morun/detect.h"
#include "morun/image.h"
#include "morun/matrix.h"
#include "morun/pose.h"
