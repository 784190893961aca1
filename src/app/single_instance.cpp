// The single-instance lock, the socket a later start hands its activation token over, and bringing
// the window forward with it.
#include "app/single_instance.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QWidget>
#include <QWindow>

#include "ui/msg_panel.h"

namespace {
constexpr int kKnockMs = 2000;

// Per user, like the rest of the user's session, and per display: another display is another
// desktop, where this window could not be brought forward anyway.
QString InstancePath() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QDir::tempPath();
    }
    QString display = qEnvironmentVariable("DISPLAY");
    display.replace(QLatin1Char('/'), QLatin1Char('_'));
    return folder + QStringLiteral("/zarnith-") + QString::number(getuid()) + QLatin1Char('-') +
           display;
}
}  // namespace

CSingleInstance::CSingleInstance() : path_(InstancePath()), lock_(path_ + QStringLiteral(".lock")) {
    // Only a lock whose process has gone is stale, however old it is.
    lock_.setStaleLockTime(0);
}

bool CSingleInstance::EnsureSingleInstance(const ActivationToken& launchToken) {
    const QString socketPath = path_ + QStringLiteral(".socket");
    if (lock_.tryLock(0)) {
        // A socket left behind by an instance that crashed would refuse the listen.
        QLocalServer::removeServer(socketPath);
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(&server_, &QLocalServer::newConnection, &server_,
                         [this] { AnswerLaterStart(); });
        server_.listen(socketPath);
        return true;
    }
    if (lock_.error() != QLockFile::LockFailedError) {
        // The lock cannot be made here at all: better a second instance than none.
        return true;
    }
    // A first instance that has no window yet does not answer; then this one just ends.
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(kKnockMs)) {
        socket.write(launchToken.Encode());
        socket.waitForBytesWritten(kKnockMs);
        socket.disconnectFromServer();
    }
    return false;
}

void CSingleInstance::AnswerLaterStart() {
    // The connection is the request; the later start's token, if any, arrives before it closes.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, [socket] {
            BringForward(g_pMainWnd, ActivationToken::Decode(socket->readAll()));
            socket->deleteLater();
        });
    }
}

QWidget* LastActivePopup(QWidget* mainWindow) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr ? modal : mainWindow;
}

void BringForward(QWidget* mainWindow, const ActivationToken& token) {
    if (mainWindow == nullptr) {
        return;
    }
    QWidget* window = LastActivePopup(mainWindow);
    if (window->isMinimized()) {
        window->showNormal();
    }
    window->show();
    window->raise();
    if (QWindow* handle = window->windowHandle()) {
        ActivateWithToken(*handle, token);
    }
}
