// Zarnith: the window program. Checks for a display before Qt needs one, then runs the start-up.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "app/window_activation.h"
#include "app/zarnith_app.h"

// After Qt: Xlib's macros (Bool, None, Status) would change Qt's own declarations.
#include <X11/Xlib.h>

namespace {
// Capture, the pop-ups' placement and bringing a window forward all work through X11, so the
// program runs on X (XWayland on a Wayland desktop) unless told otherwise.
void ChooseX11() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
}

// Qt aborts without a display; the user gets a sentence instead.
bool DisplayReachable() {
    if (qgetenv("QT_QPA_PLATFORM") != "xcb") {
        return true;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    ChooseX11();
    if (!DisplayReachable()) {
        const char* name = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "Zarnith needs a graphical desktop, but %s.\n"
                     "Start it from a desktop session, or use zarnith-rec in a terminal.\n",
                     name == nullptr || *name == '\0'
                         ? "DISPLAY is not set"
                         : "the X display named by DISPLAY cannot be opened");
        return 1;
    }
    // Qt takes the launch's token out of the environment when it connects to the display.
    const ActivationToken launchToken = ActivationToken::FromEnvironment();
    QApplication application(argc, argv);
    // Desktops match the window to zarnith.desktop by this name (Wayland) and by the window class
    // the entry names (X11).
    QGuiApplication::setDesktopFileName(QStringLiteral("zarnith"));
    // The window hides in the notification area; only a confirmed exit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    CZarnithApp app;
    app.InitInstance(launchToken);
    return 0;
}
