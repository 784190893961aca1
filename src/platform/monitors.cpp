// Monitor rectangles from XRandR 1.5.
#include "platform/monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/x11_connection.h"

namespace {

// True from RandR 1.5 on, the version that brought the monitor requests used below.
bool HasRandrMonitors(Display* display) {
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Asked of the core protocol first: libXrandr keeps a record it never frees for a display
    // without the extension.
    return XQueryExtension(display, RANDR_NAME, &opcode, &eventBase, &errorBase) &&
           XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
}

}  // namespace

std::vector<Rect> EnumerateMonitors(Display* display) {
    std::vector<Rect> monitors;
    const Window root = DefaultRootWindow(display);
    if (HasRandrMonitors(display)) {
        int count = 0;
        // True asks for active monitors only.
        if (XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count)) {
            for (int i = 0; i < count && monitors.size() < kMaxMonitors; ++i) {
                const XRRMonitorInfo& m = info[i];
                // Stored as edges, not as a size: a 1920x1080 monitor at x 1920, y 0 becomes
                // {1920, 0, 3840, 1080}.
                monitors.push_back({m.x, m.y, m.x + m.width, m.y + m.height});
            }
            XRRFreeMonitors(info);
        }
    }
    // Reached without RandR 1.5 and also when the query gave nothing. The whole screen then counts
    // as one monitor, so this overload never returns an empty list.
    if (monitors.empty()) {
        const int screen = DefaultScreen(display);
        monitors.push_back({0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
    }
    return monitors;
}

std::vector<Rect> EnumerateMonitors() {
    const auto connection = CX11Connection::Open();
    // An empty list here means that no connection to the X server could be opened.
    return connection ? EnumerateMonitors(connection->Get()) : std::vector<Rect>{};
}
