// What the command-line tools share: calibrations as JSON, still images in and
// out, and writing a file so that a failure never leaves a half-written one.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "morun/camera.h"
#include "morun/image.h"

// {"width": 640, "height": 480, "projection": [[4] x 3],
//  "distortion": {"centreX": .., "centreY": .., "factor": .., "scale": ..}}
nlohmann::json calibToJson(const CameraParam& param);

// Reads the object above; every key is required and no other is allowed. The
// record must be loadable (arCameraParamIsUsable). false with a message in
// *error otherwise.
bool calibFromJson(const nlohmann::json& json, CameraParam* param, std::string* error);

// A still image, 4 bytes a pixel in the frame order blue, green, red, alpha,
// rows packed top row first: the layout capture hands to detection.
struct BgraImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width x height x 4
};

// The image as a view, for detection and drawing.
inline ImageView bgraImageView(const BgraImage& image) {
    return imageViewPacked(image.pixels.data(), image.width, image.height);
}

// Largest image the tools read, per side, so width x height x 4 cannot overflow.
constexpr int kMaxImageSide = 16384;

// PNG, JPEG, BMP or TGA. Grey images come back with the grey in blue, green
// and red; alpha is 255 where the file has none. false with a message otherwise.
bool imageRead(const std::string& path, BgraImage* image, std::string* error);

// Writes a PNG (RGBA) through writeFileAtomic.
bool imageWritePng(const std::string& path, const BgraImage& image, std::string* error);

// Writes `bytes` to a temporary file beside `path` and renames it over `path`,
// so a failed write leaves whatever was there before untouched.
bool writeFileAtomic(const std::string& path, const void* bytes, size_t size, std::string* error);

// The whole file, or false with a message; refuses files above maxBytes.
bool readFileBytes(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes,
                   std::string* error);
