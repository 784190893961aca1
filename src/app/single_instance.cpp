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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "ui/msg_panel.h"

namespace {
// The running one answers from its event loop, which runs within a moment of its start: a start
// that came just before it may still have to listen first.
constexpr std::chrono::seconds kAnswerLimit{5};
constexpr std::chrono::milliseconds kListenPause{100};
const char kAnswer = '1';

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
    if (!Knock(socketPath, launchToken)) {
        std::fputs(
            "Zarnith is already running on this display, but it did not answer: it may be "
            "busy or stuck. End it, or try again in a moment.\n",
            stderr);
    }
    return false;
}

bool CSingleInstance::Knock(const QString& socketPath, const ActivationToken& launchToken) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    const auto msLeft = [&] {
        return int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count()));
    };
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(msLeft())) {
            break;
        }
        if (msLeft() == 0) {
            return false;
        }
        std::this_thread::sleep_for(kListenPause);
    }
    socket.write(launchToken.Encode() + '\n');
    return socket.waitForBytesWritten(msLeft()) && socket.waitForReadyRead(msLeft()) &&
           socket.read(1) == QByteArray(1, kAnswer);
}

void CSingleInstance::AnswerLaterStart() {
    // The request is the launch's token and a blank line; the answer says it was carried out.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
            const QByteArray pending = socket->peek(socket->bytesAvailable());
            if (pending != "\n" && !pending.endsWith("\n\n")) {
                return;
            }
            BringForward(g_pMainWnd, ActivationToken::Decode(socket->readAll()));
            socket->write(&kAnswer, 1);
            socket->disconnectFromServer();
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
