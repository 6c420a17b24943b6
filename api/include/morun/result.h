// What the library's calls return: a value, or an error with its reason.
// Nothing is thrown and nothing is printed; the caller decides what to show.
//
//   morun::Result<morun::Calibration> calibration = morun::Calibration::load(path);
//   if (!calibration) std::fprintf(stderr, "%s\n", calibration.error().reason.c_str());
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace morun {

// The kind of a failure, for a caller that reacts to some of them; the reason
// says the rest.
enum class ErrorCode {
    InvalidArgument,    // a null, empty, out-of-range or non-finite argument
    FileNotFound,       // does not open, or is not a regular file
    BadFile,            // opens, but its content cannot be used
    WriteFailed,        // an output file could not be written (nothing was)
    BadCalibration,     // values no camera can have
    AspectMismatch,     // a frame's aspect ratio is not the calibration's
    FrameSizeMismatch,  // a frame is not of the tracker's calibration size
    BadFrame,           // a frame's pixels cannot be read as described
    TooManyComponents,  // a frame too busy for the fixed threshold's labeling
    OutOfMemory,
    PatternSlotsFull,  // every pattern slot is taken
    NoPose,            // a marker no pose can be computed for
    MovedFrom,         // a tracker whose state was moved to another
};

struct Error {
    ErrorCode code = ErrorCode::InvalidArgument;
    std::string reason;  // one line in plain English, ready to show
};

// A value of type T, or an Error. Ask ok() (or test it as a bool) first:
// value() of an error, or error() of a value, is a bug in the caller and stops
// the program rather than read what is not there.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return *checked(std::get_if<0>(&state_)); }
    const T& value() const& { return *checked(std::get_if<0>(&state_)); }
    T&& value() && { return std::move(*checked(std::get_if<0>(&state_))); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return *checked(std::get_if<1>(&state_)); }

private:
    template <class P>
    static P* checked(P* p) {
        if (!p) std::abort();
        return p;
    }
    std::variant<T, Error> state_;
};

// A call that returns nothing but may fail.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const {
        if (ok_) std::abort();
        return error_;
    }

private:
    Error error_;
    bool ok_ = true;
};

}  // namespace morun
