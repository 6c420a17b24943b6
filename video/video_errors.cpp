// Capture failures as text for a person: GStreamer's reason, and where a
// missing element can be found. No GStreamer calls: the viewer's logic tests
// use it with a fake capture layer.
#include <cstring>
#include <string>
#include <vector>

#include "morun/video.h"

namespace {

// The package of each element our documentation uses (capture sources,
// decoders, the overlay video's encoder and muxer).
struct ElementPackage {
    // The GStreamer element name, compared exactly and case-sensitively.
    const char* element;
    const char* package;
};
// videoPackageForElement scans this list in order and returns the first entry whose element
// matches, so an element missing from it yields null.
constexpr ElementPackage kElementPackages[] = {
    {"v4l2src", "gstreamer1.0-plugins-good"},
    {"multifilesrc", "gstreamer1.0-plugins-good"},
    {"pngdec", "gstreamer1.0-plugins-good"},
    {"jpegdec", "gstreamer1.0-plugins-good"},
    {"matroskademux", "gstreamer1.0-plugins-good"},
    {"matroskamux", "gstreamer1.0-plugins-good"},
    {"vp8enc", "gstreamer1.0-plugins-good"},
    {"vp8dec", "gstreamer1.0-plugins-good"},
    {"pngenc", "gstreamer1.0-plugins-good"},
    {"autovideosink", "gstreamer1.0-plugins-good"},
    {"decodebin", "gstreamer1.0-plugins-base"},
    {"videotestsrc", "gstreamer1.0-plugins-base"},
    {"videoconvert", "gstreamer1.0-plugins-base"},
    {"videoscale", "gstreamer1.0-plugins-base"},
    {"appsink", "gstreamer1.0-plugins-base"},
    {"appsrc", "gstreamer1.0-plugins-base"},
    {"filesrc", "libgstreamer1.0-0"},
    {"filesink", "libgstreamer1.0-0"},
    {"avdec_h264", "gstreamer1.0-libav"},
    {"x264enc", "gstreamer1.0-plugins-ugly"},
};

}  // namespace

// A message of our own (fromGStreamer false) comes back as that one line alone; GStreamer's gives
// a headline, then debug and missing-element lines only when those fields are set.
std::vector<std::string> videoErrorLines(const VideoError& error) {
    std::vector<std::string> lines;
    if (!error.fromGStreamer) {
        lines.push_back(error.message);
        return lines;
    }
    // E.g. element "src", message "no device" gives "GStreamer error from src: no device"; an
    // empty element drops the " from ..." part.
    lines.push_back("GStreamer error" + (error.element.empty() ? "" : " from " + error.element) +
                    ": " + error.message);
    if (!error.debug.empty()) {
        std::string debug = error.debug;
        // Debug strings can span lines; turning CR and LF into spaces keeps the entry a single
        // line, as callers expect lines without line ends.
        for (char& c : debug) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        lines.push_back("GStreamer debug: " + debug);
    }
    // The package, and the apt-get hint, appear only when missingPackage is set; otherwise just
    // the element is named.
    if (!error.missingElement.empty()) {
        lines.push_back(error.missingPackage.empty()
                            ? "the element " + error.missingElement + " is not installed"
                            : "the element " + error.missingElement +
                                  " is not installed: it is in the Debian package " +
                                  error.missingPackage + " (apt-get install " +
                                  error.missingPackage + ")");
    }
    return lines;
}

const char* videoPackageForElement(const char* name) {
    // Null is answered with null before any strcmp sees it.
    if (!name) return nullptr;
    for (const ElementPackage& entry : kElementPackages) {
        if (std::strcmp(entry.element, name) == 0) return entry.package;
    }
    return nullptr;
}
