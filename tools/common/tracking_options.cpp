// The tracking options' table.
#include "tracking_options.h"

#include <array>
#include <cstring>

#include "tool_common.h"

namespace {

// A marker's dark border can cover at most a whole frame.
constexpr long long kMaxAreaPixels =
    static_cast<long long>(kMaxLabelFrameSide) * kMaxLabelFrameSide;

// A marker area option's value into *area.
bool parseArea(const char* option, const char* value, int* area, std::string* error) {
    long long n = 0;
    // The value is range-checked as a long long, from 1 to a whole frame's pixels, before it is
    // narrowed; on failure *area is left as it was and the message comes from
    // parseIntegerArgument.
    if (!parseIntegerArgument(option, value, 1, kMaxAreaPixels, &n, error)) return false;
    *area = static_cast<int>(n);
    return true;
}

// One row of the table: the name is matched exactly against an argument, and usage is printed
// straight after it, so each usage string carries its own leading spaces and continuation lines.
struct TrackingOption {
    const char* name;
    const char* usage;  // after the name, for --help
    bool takesValue;
    // Applies the value (null for an option without one); false with *error
    // saying what is allowed.
    bool (*apply)(const char* value, ArTrackerSettings* settings, std::string* error);
};

const std::array<TrackingOption, 5> kTrackingOptions = {{
    {"--threshold",
     " N     the specified method's fixed threshold 0..255 (default\n"
     "                    100): dark is blue + green + red <= 3 N; implies\n"
     "                    --method specified (the enhanced method's threshold\n"
     "                    follows the light)",
     true,
     [](const char* value, ArTrackerSettings* settings, std::string* error) {
         long long n = 0;
         if (!parseIntegerArgument("--threshold", value, 0, 255, &n, error)) return false;
         // Setting a threshold also switches to the specified method, so "--threshold 80" alone
         // implies "--method specified".
         settings->threshold = static_cast<int>(n);
         arTrackerSettingsUseMethod(settings, TrackingMethod::Specified);
         return true;
     }},
    {"--method",
     " M      enhanced (default: sub-pixel edges, both poses of the\n"
     "                    planar ambiguity) or specified: detection and pose\n"
     "                    exactly as designed, for comparison",
     true,
     [](const char* value, ArTrackerSettings* settings, std::string* error) {
         // Only these two exact, case-sensitive words are accepted.
         if (std::strcmp(value, "enhanced") == 0) {
             arTrackerSettingsUseMethod(settings, TrackingMethod::Enhanced);
         } else if (std::strcmp(value, "specified") == 0) {
             arTrackerSettingsUseMethod(settings, TrackingMethod::Specified);
         } else {
             *error = "--method must be enhanced or specified";
             return false;
         }
         return true;
     }},
    {"--specified", "        the same as --method specified", false,
     [](const char*, ArTrackerSettings* settings, std::string*) {
         // Takes no value: apply is passed null, which this ignores.
         arTrackerSettingsUseMethod(settings, TrackingMethod::Specified);
         return true;
     }},
    {"--min-area", " PX   smallest dark border of a marker, pixels (default 70)", true,
     [](const char* value, ArTrackerSettings* settings, std::string* error) {
         return parseArea("--min-area", value, &settings->minMarkerArea, error);
     }},
    {"--max-area", " PX   largest dark border of a marker, pixels (default 100000)", true,
     [](const char* value, ArTrackerSettings* settings, std::string* error) {
         return parseArea("--max-area", value, &settings->maxMarkerArea, error);
     }},
}};

// Whether the command line holds `name` (with `value` after it, if given).
bool commandLineHas(int argc, char** argv, const char* name, const char* value = nullptr) {
    // The whole command line is scanned from argv[1], not just the options read so far, so a
    // conflict is caught whichever option comes first.
    for (int j = 1; j < argc; ++j)
        if (std::strcmp(argv[j], name) == 0 &&
            (!value || (j + 1 < argc && std::strcmp(argv[j + 1], value) == 0)))
            return true;
    return false;
}

}  // namespace

int trackingOptionParse(int argc, char** argv, int* i, ArTrackerSettings* settings,
                        std::string* error) {
    for (const TrackingOption& option : kTrackingOptions) {
        if (std::strcmp(argv[*i], option.name) != 0) continue;
        if (option.takesValue && *i + 1 >= argc) {
            *error = std::string(option.name) + " needs a value (see --help)";
            return -1;
        }
        // Changes go to a copy, so a bad value or combination leaves *settings untouched.
        ArTrackerSettings changed = *settings;
        if (!option.apply(option.takesValue ? argv[*i + 1] : nullptr, &changed, error)) return -1;
        // This is checked on every tracking option, so "--method enhanced --threshold 80" is
        // refused as soon as either is read.
        if (commandLineHas(argc, argv, "--threshold") &&
            commandLineHas(argc, argv, "--method", "enhanced")) {
            *error =
                "--threshold sets the specified method's fixed threshold; it does not go "
                "with --method enhanced";
            return -1;
        }
        // This is checked against the current other bound, so "--max-area 50" alone fails against
        // the default minimum of 70; equal bounds are allowed.
        if (changed.minMarkerArea > changed.maxMarkerArea) {
            *error = "--min-area must not exceed --max-area";
            return -1;
        }
        *settings = changed;
        // Only the value is stepped over here, so *i ends on the last argument this option used.
        if (option.takesValue) *i += 1;
        return 1;
    }
    // No name matched: nothing is read and *settings is unchanged.
    return 0;
}

std::string trackingOptionsUsage() {
    std::string usage;
    for (const TrackingOption& option : kTrackingOptions)
        usage += "  " + std::string(option.name) + option.usage + "\n";
    return usage;
}
