// Activation by token: startup notification and _NET_ACTIVE_WINDOW on X11, xdg-activation on
// Wayland.
#include "app/window_activation.h"

#include <QGuiApplication>
#include <QList>
#include <QWindow>

// After Qt: Xlib's macros (Bool, None, Status) would change Qt's own declarations.
#include <X11/Xlib.h>

#include <cstring>

namespace {
const QByteArray kStartupIdName = "DESKTOP_STARTUP_ID";
const QByteArray kXdgTokenName = "XDG_ACTIVATION_TOKEN";

// A launcher writes the time of the click that started the program after "_TIME"; the window
// manager weighs a request by it against the user's latest action elsewhere.
unsigned long LaunchTime(const QByteArray& startupId) {
    const qsizetype at = startupId.lastIndexOf("_TIME");
    if (at < 0) {
        return CurrentTime;
    }
    bool ok = false;
    const unsigned long time = startupId.mid(at + 5).toULong(&ok);
    return ok ? time : CurrentTime;
}

void SetStartupIdProperty(Display* display, Window window, const QByteArray& startupId) {
    XChangeProperty(display, window, XInternAtom(display, "_NET_STARTUP_ID", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(startupId.constData()),
                    int(startupId.size()));
}

void RequestActiveWindow(Display* display, Window window, unsigned long time) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // Source 1: an application, asking with the time of the user's action.
    event.xclient.data.l[0] = 1;
    event.xclient.data.l[1] = long(time);
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// The startup-notification "remove" message, which ends the launch's busy cursor: the text, with
// its terminating zero, in 20-byte pieces to the root window.
void EndLaunchFeedback(Display* display, Window window, const QByteArray& startupId) {
    QByteArray message = "remove: ID=";
    for (char c : startupId) {
        if (c == ' ' || c == '"' || c == '\\') {
            message += '\\';
        }
        message += c;
    }
    message += '\0';
    Atom type = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    for (qsizetype offset = 0; offset < message.size(); offset += 20) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = type;
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, message.constData() + offset,
                    size_t(std::min<qsizetype>(20, message.size() - offset)));
        XSendEvent(display, DefaultRootWindow(display), False, PropertyChangeMask, &event);
        type = more;
    }
}

void ActivateOnX11(Display* display, QWindow& window, const QByteArray& startupId) {
    const Window id = Window(window.winId());
    SetStartupIdProperty(display, id, startupId);
    RequestActiveWindow(display, id, LaunchTime(startupId));
    EndLaunchFeedback(display, id, startupId);
    XFlush(display);
}
}  // namespace

ActivationToken ActivationToken::FromEnvironment() {
    return {qgetenv(kStartupIdName.constData()), qgetenv(kXdgTokenName.constData())};
}

QByteArray ActivationToken::Encode() const {
    QByteArray text;
    if (!startupId.isEmpty()) {
        text += kStartupIdName + '=' + startupId + '\n';
    }
    if (!xdgToken.isEmpty()) {
        text += kXdgTokenName + '=' + xdgToken + '\n';
    }
    return text;
}

ActivationToken ActivationToken::Decode(const QByteArray& text) {
    ActivationToken token;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        const QByteArray name = line.left(equals);
        if (equals > 0 && name == kStartupIdName) {
            token.startupId = line.mid(equals + 1);
        } else if (equals > 0 && name == kXdgTokenName) {
            token.xdgToken = line.mid(equals + 1);
        }
    }
    return token;
}

void ActivateWithToken(QWindow& window, const ActivationToken& token) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 != nullptr && !token.startupId.isEmpty()) {
        ActivateOnX11(x11->display(), window, token.startupId);
        return;
    }
    // Qt's Wayland window hands the token it finds here to the compositor with its request.
    if (!token.xdgToken.isEmpty()) {
        qputenv(kXdgTokenName.constData(), token.xdgToken);
    }
    window.requestActivate();
}
