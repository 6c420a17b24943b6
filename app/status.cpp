// The status overlay drawn: appStatusLines' text in the window's top-left
// corner over a dark box.
#include <GL/freeglut.h>

#include <algorithm>

#include "app.h"

namespace {

void* const kFont = GLUT_BITMAP_8_BY_13;
constexpr int kLineHeightPx = 15;
constexpr int kMarginPx = 6;

}  // namespace

void appDrawStatus(const AppState& app) {
    const std::vector<std::string> lines = appStatusLines(app);
    const int width = glutGet(GLUT_WINDOW_WIDTH), height = glutGet(GLUT_WINDOW_HEIGHT);
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT | GL_COLOR_BUFFER_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Window pixels, y down from the top-left corner.
    glOrtho(0.0, width, height, 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    int textWidth = 0;
    for (const std::string& line : lines) {
        textWidth =
            std::max(textWidth,
                     glutBitmapLength(kFont, reinterpret_cast<const unsigned char*>(line.c_str())));
    }
    const int boxHeight = static_cast<int>(lines.size()) * kLineHeightPx + 2 * kMarginPx;
    // A dark box so the text reads on any picture.
    glColor4f(0.0f, 0.0f, 0.0f, 0.6f);
    glRecti(0, 0, textWidth + 2 * kMarginPx, boxHeight);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    for (size_t k = 0; k < lines.size(); ++k) {
        // The raster position is the text's baseline.
        glRasterPos2i(kMarginPx, kMarginPx + static_cast<int>(k + 1) * kLineHeightPx - 4);
        glutBitmapString(kFont, reinterpret_cast<const unsigned char*>(lines[k].c_str()));
    }

    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();  // the matrix mode too (GL_TRANSFORM_BIT)
}
