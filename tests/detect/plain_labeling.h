// The labeling pass exactly as first designed, kept as the reference for the
// faster equivalent in detect/labeling.cpp: every merge rewrites the whole table
// in use, so each entry always holds its root directly. Quadratic in the worst
// case; for tests and benchmarks only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "morun/detect.h"

namespace detecttest {

struct PlainLabeling {
    std::vector<LabelCell> labelImage;      // width x height
    std::vector<int32_t> labelToComponent;  // one per provisional label
    std::vector<int32_t> area;
    std::vector<std::array<double, 2>> centroid;
    std::vector<ComponentBox> box;
    int32_t componentCount = 0;
};

// false when the frame needs more than kLabelTableSize provisional labels.
bool plainLabel(const uint8_t* frame, int width, int height, int threshold, PlainLabeling* out);

}  // namespace detecttest
