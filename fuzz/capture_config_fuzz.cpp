// Capture config text turned into a source description. Nothing is opened: the
// description is what videoOpen would hand to the capture pipeline.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "morun/video.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string description = "untouched";
    const int result = videoConfigToDescription(text, &description);
    if (result == -1) {
        if (description != "untouched") std::abort();
        return 0;
    }
    if (result != 0) std::abort();
    // One line, comments gone, something besides blanks, no longer than the text.
    if (description.find_first_of(std::string_view("\n\r#\0", 4)) != std::string::npos) {
        std::abort();
    }
    if (description.find_first_not_of(" \t") == std::string::npos) std::abort();
    if (description.size() > size) std::abort();
    return 0;
}
