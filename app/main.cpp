#include "app.h"

int main(int argc, char** argv) {
    AppState app;  // the viewer's one state; the GLUT callbacks reach it through one pointer
    return appMain(app, argc, argv);
}
