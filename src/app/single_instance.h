// One running program per user and display: a later start brings the running one forward, handing
// over the activation token its launcher gave it.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>

#include "app/window_activation.h"

class QWidget;

// The lock and the socket of the running instance. Lives as long as the process.
class CSingleInstance {
  public:
    CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // True when this process may go on: it is the first, and from now on answers later starts by
    // bringing g_pMainWnd's last active window forward. False when another one runs: that one
    // has then been asked to come forward with `launchToken`, and standard error says so when it
    // did not answer.
    bool EnsureSingleInstance(const ActivationToken& launchToken);

  private:
    // Asks the running one to come forward; true once it answered that it did.
    static bool Knock(const QString& socketPath, const ActivationToken& launchToken);
    void AnswerLaterStart();

    const QString path_;
    QLockFile lock_;
    QLocalServer server_;
};

// The window a later start brings forward: the open modal dialog, else `mainWindow`.
QWidget* LastActivePopup(QWidget* mainWindow);
// Restores, shows, raises and activates with `token` the last active window of `mainWindow`;
// nothing without one.
void BringForward(QWidget* mainWindow, const ActivationToken& token);
