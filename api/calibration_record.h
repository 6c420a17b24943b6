// Inside the facade: a Calibration and the record the modules read, both ways.
#pragma once

#include "morun/calibration.h"
#include "morun/camera.h"

namespace morun {

// `record` must be usable (arCameraParamIsUsable).
Calibration calibrationFromRecord(const CameraParam& record);
CameraParam calibrationRecord(const Calibration& calibration);

}  // namespace morun
