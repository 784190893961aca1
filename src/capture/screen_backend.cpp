// The session's screen backend, from the environment.
#include "capture/screen_backend.h"

#include <cstdlib>
#include <cstring>

// Either variable alone selects the portal; an empty WAYLAND_DISPLAY counts as unset, and
// XDG_SESSION_TYPE has to match in lower case.
ScreenBackend SessionScreenBackend() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const bool wayland = (display && *display) || (session && std::strcmp(session, "wayland") == 0);
    return wayland ? ScreenBackend::Portal : ScreenBackend::X11;
}
