// morun::Calibration: the calibration record with its files, checked at every
// way in, so that a Calibration value is always usable.
#include "morun/calibration.h"

#include <cmath>
#include <string>
#include <vector>

#include "calibration_record.h"
#include "morun/camera.h"
#include "tool_common.h"

namespace morun {

namespace {

// A calibration file is a few records; JSON or binary, it is far below this.
constexpr size_t kMaxCalibrationFileBytes = 1 << 20;
// Frames whose aspect ratio differs from the calibration's by more than this
// share cannot be served by rescaling.
constexpr double kMaxAspectDifference = 0.01;

// Wraps a code and reason into the Error that every failing path of this file returns, so each
// Result error is built the same way.
Error failure(ErrorCode code, std::string reason) {
    return Error{code, std::move(reason)};
}

// Each side must be 1 to kCameraMaxFrameSide inclusive, so a zero height never reaches forFrame's
// division by height.
bool sizeUsable(int width, int height) {
    return width >= 1 && height >= 1 && width <= kCameraMaxFrameSide &&
           height <= kCameraMaxFrameSide;
}

Error sizeFailure(int width, int height) {
    return failure(ErrorCode::InvalidArgument,
                   "a frame of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels: each side must be 1 to " + std::to_string(kCameraMaxFrameSide));
}

// Every record of the file at `path`, either form, each usable.
Result<std::vector<CameraParam>> readRecords(const std::string& path) {
    // An empty path is refused as InvalidArgument before the file system is touched; a path that
    // fails checkInputFile gives FileNotFound, and one that fails reading under the size cap gives
    // BadFile.
    if (path.empty()) return failure(ErrorCode::InvalidArgument, "no calibration file named");
    std::string error;
    if (!checkInputFile(path, &error)) return failure(ErrorCode::FileNotFound, error);
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, kMaxCalibrationFileBytes, &bytes, &error))
        return failure(ErrorCode::BadFile, error);
    // Leading whitespace is skipped so that a JSON file starting with blanks or newlines is still
    // recognised by its first '{'.
    size_t first = 0;
    while (first < bytes.size() && std::isspace(bytes[first])) ++first;
    std::vector<CameraParam> records;
    // A binary record starts with the width's high byte, never '{'.
    if (first < bytes.size() && bytes[first] == '{') {
        nlohmann::json json;
        CameraParam record;
        // The JSON form holds a single record, so this branch always yields exactly one.
        if (!jsonParse(bytes, path, &json, &error) || !calibFromJson(json, &record, &error)) {
            // rfind(path, 0) tests whether the message already starts with the path, so the file
            // name is added once and never twice.
            if (error.rfind(path, 0) != 0) error = path + ": " + error;
            return failure(ErrorCode::BadFile, error);
        }
        records.push_back(record);
    } else if (!calibLoadRecords(path, kCameraMaxRecords, &records, &error)) {
        return failure(ErrorCode::BadFile, error);
    }
    return records;
}

}  // namespace

// The value() call aborts when fromValues refuses the record, so only records already checked as
// usable may be passed here.
Calibration calibrationFromRecord(const CameraParam& record) {
    const CameraDistortion& d = record.distortion;
    return Calibration::fromValues(
               record.width, record.height, record.projection,
               {d[kDistCentreX], d[kDistCentreY], d[kDistFactor], d[kDistScale]})
        .value();
}

// The inverse of calibrationFromRecord: the named distortion fields go back to their array slots,
// so a round trip keeps every value.
CameraParam calibrationRecord(const Calibration& calibration) {
    CameraParam record;
    record.width = calibration.width();
    record.height = calibration.height();
    record.projection = calibration.projection();
    const LensDistortion& d = calibration.distortion();
    record.distortion[kDistCentreX] = d.centreX;
    record.distortion[kDistCentreY] = d.centreY;
    record.distortion[kDistFactor] = d.factor;
    record.distortion[kDistScale] = d.scale;
    return record;
}

Result<Calibration> Calibration::load(const std::string& path) {
    Result<std::vector<CameraParam>> records = readRecords(path);
    if (!records) return records.error();
    // A file of several records gives its first; the others are only reachable through
    // loadForFrame.
    return calibrationFromRecord(records->front());
}

Result<Calibration> Calibration::loadForFrame(const std::string& path, int width, int height) {
    Result<std::vector<CameraParam>> records = readRecords(path);
    if (!records) return records.error();
    // An exact size match wins over rescaling; with duplicate sizes, the earliest record in file
    // order is used.
    for (const CameraParam& record : *records)
        if (record.width == width && record.height == height) return calibrationFromRecord(record);
    // For example, a 640 x 480 first record and a 320 x 240 frame have equal aspect ratios and are
    // rescaled. A 1280 x 720 frame has an aspect of 1.778 against 1.333, which is refused with
    // AspectMismatch.
    Result<Calibration> rescaled = calibrationFromRecord(records->front()).forFrame(width, height);
    // forFrame's reason does not name the file, so the path is prefixed here.
    if (!rescaled) return Error{rescaled.error().code, path + ": " + rescaled.error().reason};
    return rescaled;
}

Result<Calibration> Calibration::ideal(int width, int height) {
    if (!sizeUsable(width, height)) return sizeFailure(width, height);
    return calibrationFromRecord(arCameraParamOfSize(width, height));
}

Result<Calibration> Calibration::fromValues(int width, int height, const Matrix3x4& projection,
                                            const LensDistortion& distortion) {
    // The fields are filled before checking because arCameraParamProblem reads the record built
    // from c; the private default constructor keeps unchecked values from escaping.
    Calibration c;
    c.width_ = width;
    c.height_ = height;
    c.projection_ = projection;
    c.distortion_ = distortion;
    // Usable means everything the modules divide by or scale with is sound.
    if (const char* problem = arCameraParamProblem(calibrationRecord(c)))
        return failure(ErrorCode::BadCalibration, std::string("not a usable calibration: ") + problem);
    return c;
}

Result<void> Calibration::save(const std::string& path) const {
    if (path.empty()) return failure(ErrorCode::InvalidArgument, "no file named to save to");
    const CameraParam record = calibrationRecord(*this);
    std::string error;
    bool written = false;
    const std::string suffix = ".json";
    // The suffix test is case-sensitive: "a.JSON", or a name shorter than ".json", is written in
    // the binary form.
    if (path.size() >= suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        const std::string text = jsonDump(calibToJson(record)) + "\n";
        written = writeOutputFile(path, text.data(), text.size(), OutputKind::kBinary, &error);
    } else {
        uint8_t bytes[kCameraParamFileBytes];
        arCameraParamEncode(record, bytes);
        written = writeOutputFile(path, bytes, sizeof bytes, OutputKind::kBinary, &error);
    }
    if (!written) return failure(ErrorCode::WriteFailed, error);
    return {};
}

Result<Calibration> Calibration::forFrame(int width, int height) const {
    if (!sizeUsable(width, height)) return sizeFailure(width, height);
    // The same size returns an unchanged copy, with no resize and no second check.
    if (width == width_ && height == height_) return *this;
    const double aspect = double(width) / height;
    const double own = double(width_) / height_;
    // The tolerance is relative to the calibration's own ratio. With 640 x 480 it is 0.0133, so a
    // 642 x 480 frame (1.3375, a difference of 0.0042) passes.
    if (std::abs(aspect - own) > kMaxAspectDifference * own) {
        return failure(ErrorCode::AspectMismatch,
                       "the calibration is for " + std::to_string(width_) + " x " +
                           std::to_string(height_) + " pixels; a frame of " +
                           std::to_string(width) + " x " + std::to_string(height) +
                           " has another aspect ratio, which rescaling cannot serve");
    }
    CameraParam rescaled;
    arCameraParamResize(calibrationRecord(*this), width, height, &rescaled);
    // The rescaled record is checked again, because calibrationFromRecord would abort on an
    // unusable one.
    if (const char* problem = arCameraParamProblem(rescaled))
        return failure(ErrorCode::BadCalibration, std::string("the rescaled calibration: ") + problem);
    return calibrationFromRecord(rescaled);
}

// Each call builds a full record only to pass its distortion array to the module's conversion.
Point2 Calibration::idealToObserved(const Point2& ideal) const {
    Point2 observed{};
    arCameraIdealToObserved(calibrationRecord(*this).distortion, ideal[0], ideal[1], &observed[0],
                            &observed[1]);
    return observed;
}

// This is the inverse mapping of idealToObserved and uses the same distortion values.
Point2 Calibration::observedToIdeal(const Point2& observed) const {
    Point2 ideal{};
    arCameraObservedToIdeal(calibrationRecord(*this).distortion, observed[0], observed[1],
                            &ideal[0], &ideal[1]);
    return ideal;
}

}  // namespace morun
