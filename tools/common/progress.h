// Progress of a long run on standard error, for a person watching: one line
// rewritten in place (frames, frames a second, the time left when the length
// is known). Only when the stream is a terminal, so logs and pipes stay clean.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

struct Progress {
    FILE* stream = nullptr;  // null: progress is not shown
    long long total = -1;    // frames in the whole run; -1 when unknown
    std::chrono::steady_clock::time_point start, lastShown;
    bool shown = false;  // a line is on screen and needs ending
    long long done = 0;  // as last reported
    double fractionDone = -1.0;
};

// Starts a run of `total` frames (-1: unknown). Shown only when `stream` is a
// terminal.
Progress progressStart(FILE* stream, long long total);

// After `done` frames; redraws the line at most four times a second.
// `fractionDone` (0..1) gives the time left when the frame count is unknown
// but the position is (a clip of known duration); -1 otherwise.
void progressUpdate(Progress* progress, long long done, double fractionDone = -1.0);

// Draws the final count and ends the line, if one was drawn.
void progressFinish(Progress* progress);

// The text of one progress line: "120/300 frames, 29.8 fps, 0:06 left".
// `fractionDone` as above; time left only when the fraction is known.
std::string progressText(long long done, long long total, double elapsedSeconds,
                         double fractionDone);
