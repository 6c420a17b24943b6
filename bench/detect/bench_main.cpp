// The detection benchmarks' main: the tracking options first (the table that
// morun-track and morun-pattern --frame share), then Google Benchmark's own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/detect/bench_frames.h"
#include "tracking_options.h"

// One settings object for the whole run: the parsing in main fills it before any benchmark reads
// it, and unparsed fields keep their defaults.
ArTrackerSettings& detectbench::trackingSettings() {
    static ArTrackerSettings settings;
    return settings;
}

int main(int argc, char** argv) {
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string error;
        // Advances `i` past any values it consumes; zero means the argument is not a tracking
        // option and is passed on to Google Benchmark, negative means it is malformed.
        const int taken =
            trackingOptionParse(argc, argv, &i, &detectbench::trackingSettings(), &error);
        if (taken < 0) {
            std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
            return 2;
        }
        if (taken == 0) rest.push_back(argv[i]);
    }
    if (std::string(argc > 1 ? argv[1] : "") == "--help") {
        std::fputs(("Tracking settings:\n" + trackingOptionsUsage()).c_str(), stdout);
    }
    // `count` goes by pointer because Initialize takes out the arguments it recognises; whatever
    // is left is reported as unrecognised.
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
