// clang-format off
// Before Xlib, whose macro None would clash with enumerators in our headers.
#include "app.h"
// clang-format on

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstring>

// The GLUT window is the current GLX drawable right after glutCreateWindow.
void appSetWindowProperties(const char* utf8Title) {
    Display* display = glXGetCurrentDisplay();
    const Window window = glXGetCurrentDrawable();
    if (!display || window == None) return;
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8Title);
    const int length = static_cast<int>(std::strlen(utf8Title));
    for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"}) {
        XChangeProperty(display, window, XInternAtom(display, name, False), utf8, 8,
                        PropModeReplace, bytes, length);
    }
    XChangeProperty(display, window, XA_WM_NAME, utf8, 8, PropModeReplace, bytes, length);
    XChangeProperty(display, window, XA_WM_ICON_NAME, utf8, 8, PropModeReplace, bytes, length);
    // freeglut sets WM_CLIENT_MACHINE but not the process id that tools such as
    // xdotool --pid look for.
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XFlush(display);
}
