// A running clock on the X display: the wall clock's milliseconds as 16 black and white stripes.
//
// bench/glass_to_server reads the stripes back from the stream on the RTMP server; the difference
// to the wall clock when a picture arrives is the latency from the screen to the server and back.
// Usage: screen_clock (on $DISPLAY, until killed)
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {
constexpr int kStripes = 16;

unsigned WallMilliseconds() {
    using namespace std::chrono;
    return unsigned(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() &
                    0xFFFF);
}
}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "screen_clock: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, unsigned(width),
                                        unsigned(height), 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    const int stripe = width / kStripes;
    for (;;) {
        const unsigned now = WallMilliseconds();
        for (int i = 0; i < kStripes; ++i) {
            const bool set = (now >> (kStripes - 1 - i)) & 1;
            XSetForeground(display, gc,
                           set ? WhitePixel(display, screen) : BlackPixel(display, screen));
            XFillRectangle(display, window, gc, i * stripe, 0, unsigned(stripe), unsigned(height));
        }
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
