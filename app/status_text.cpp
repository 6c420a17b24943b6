// The status overlay's text: frame rates and each marker's state.
#include <cmath>
#include <cstdio>

#include "app.h"

namespace {

std::string format(const char* pattern, double a, double b) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

}  // namespace

std::vector<std::string> appStatusLines(const AppState& app) {
    std::vector<std::string> lines;
    lines.push_back(format("capture %.1f fps, drawing %.1f fps", app.captureRate.perSecond,
                           app.drawRate.perSecond));
    for (int i = 0; i < appSlotCount(app); ++i) {
        const MarkerSlot& slot = app.markerSlots[i];
        std::string line = app.config.markers[i].name + ": ";
        if (slot.detected) {
            // The marker origin's distance from the camera centre, camera
            // coordinates in mm.
            const Transform3x4& t = slot.transform;
            const double distanceMm =
                std::sqrt(t[0][3] * t[0][3] + t[1][3] * t[1][3] + t[2][3] * t[2][3]);
            line += format("found, confidence %.2f, %.0f mm", slot.confidence, distanceMm);
        } else {
            line += "not found";
        }
        lines.push_back(line);
    }
    return lines;
}
