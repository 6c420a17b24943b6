// Progress lines on a terminal.
#include "progress.h"

#include <unistd.h>

#include <cmath>

namespace {

// Redraws closer together than this are skipped, so the line changes at most four times a second;
// progressFinish draws regardless.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// Rounds to whole seconds and shows hours only from one hour up: 125.4 gives "2:05", 3725 gives
// "1:02:05".
std::string formatDuration(double seconds) {
    const long long whole = std::llround(seconds);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

}  // namespace

std::string progressText(long long done, long long total, double elapsedSeconds,
                         double fractionDone) {
    std::string text = std::to_string(done);
    if (total >= 0) {
        text += "/" + std::to_string(total);
        // A known total replaces the caller's fraction, and a total of 0 counts as finished rather
        // than dividing by zero: 120 of 300 after 4 s gives 0.4, so 4 x 0.6 / 0.4 = 6 s, "0:06
        // left".
        fractionDone = total > 0 ? static_cast<double>(done) / total : 1.0;
    }
    text += " frames";
    if (elapsedSeconds > 0.0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, ", %.1f fps", done / elapsedSeconds);
        text += rate;
    }
    // The rest takes as long, per unit done, as what is done so far.
    if (fractionDone > 0.0 && fractionDone <= 1.0 && elapsedSeconds > 0.0)
        text +=
            ", " + formatDuration(elapsedSeconds * (1.0 - fractionDone) / fractionDone) + " left";
    return text;
}

Progress progressStart(FILE* stream, long long total) {
    Progress progress;
    // The stream is kept only when it is a terminal; otherwise it stays null and every later call
    // returns at once.
    if (stream && isatty(fileno(stream))) progress.stream = stream;
    progress.total = total;
    progress.start = progress.lastShown = std::chrono::steady_clock::now();
    return progress;
}

namespace {

void drawProgress(Progress* progress, std::chrono::steady_clock::time_point now) {
    progress->lastShown = now;
    progress->shown = true;
    const double elapsed = std::chrono::duration<double>(now - progress->start).count();
    // Carriage return and erase-to-end: the line is rewritten in place.
    std::fprintf(
        progress->stream, "\r%s\033[K",
        progressText(progress->done, progress->total, elapsed, progress->fractionDone).c_str());
    std::fflush(progress->stream);
}

}  // namespace

void progressUpdate(Progress* progress, long long done, double fractionDone) {
    if (!progress->stream) return;
    progress->done = done;
    progress->fractionDone = fractionDone;
    const auto now = std::chrono::steady_clock::now();
    // The count is stored before this check, so a skipped redraw loses nothing: the next draw or
    // progressFinish shows it. The first update always draws, as shown is still false.
    if (progress->shown && now - progress->lastShown < kRedrawInterval) return;
    drawProgress(progress, now);
}

void progressFinish(Progress* progress) {
    if (!progress->stream || !progress->shown) return;
    // This draw ignores the throttle so the final count appears; resetting shown afterwards makes
    // a second call do nothing.
    drawProgress(progress, std::chrono::steady_clock::now());
    std::fputc('\n', progress->stream);
    std::fflush(progress->stream);
    progress->shown = false;
}
