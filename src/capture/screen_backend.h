// Which screen layer a session captures with: X11 grabs, or the ScreenCast portal on Wayland.
#pragma once

enum class ScreenBackend { X11, Portal };

// The portal on a Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland), where an
// X11 grab would see only the XWayland windows; X11 otherwise.
ScreenBackend SessionScreenBackend();
