// One running program per user and display: a later start brings the running one forward.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>

class QWidget;

// The lock and the socket of the running instance. Lives as long as the process.
class CSingleInstance {
  public:
    CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // True when this process may go on: it is the first, and from now on answers later starts by
    // bringing g_pMainWnd's last active window forward. False when another one runs: that one
    // has then been asked to come forward, and standard error says so when it did not answer.
    bool EnsureSingleInstance();

  private:
    // Asks the running one to come forward; true once it answered that it did.
    static bool Knock(const QString& socketPath);
    void AnswerLaterStart();

    const QString path_;
    QLockFile lock_;
    QLocalServer server_;
};

// The window a later start brings forward: the open modal dialog, else `mainWindow`.
QWidget* LastActivePopup(QWidget* mainWindow);
// Restores, shows and raises the last active window of `mainWindow`; nothing without one.
void BringForward(QWidget* mainWindow);
