// Bringing a window forward for a later start, with the launch's activation token.
#pragma once

#include <QByteArray>

class QWindow;

// What a desktop hands a program it launches so that the program may take the focus: the X11
// startup-notification id and the Wayland activation token. Either may be empty.
struct ActivationToken {
    QByteArray startupId;
    QByteArray xdgToken;

    // This process's own, from DESKTOP_STARTUP_ID and XDG_ACTIVATION_TOKEN; read before the
    // QGuiApplication exists, which removes them.
    static ActivationToken FromEnvironment();
    // One "NAME=value" line for each token that is there.
    QByteArray Encode() const;
    static ActivationToken Decode(const QByteArray& text);
};

// Asks the window manager to raise and focus `window` on behalf of the launch `token` belongs to,
// and ends that launch's busy feedback; without a token, the plain request.
void ActivateWithToken(QWindow& window, const ActivationToken& token);
